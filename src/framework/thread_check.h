#pragma once

// A check that code documented as "main thread only" runs there, on in debug and sanitized
// builds: a call from another thread stops the process at once, naming the function, instead of
// racing quietly. Release builds compile it away.

namespace vellora::framework {

// Aborts with a message naming `where` when a main executor is installed and the calling thread
// is not its main thread. Before an executor is installed there is no main thread to hold to.
void expect_main_thread(const char* where);

// Aborts with a message naming `where` unless `on_the_thread` (for an object bound to the thread
// that made it, such as an executor before it is installed).
void expect_thread(bool on_the_thread, const char* where);

} // namespace vellora::framework

#ifdef NDEBUG
#define VELLORA_EXPECT_MAIN_THREAD() ((void)0)
#define VELLORA_EXPECT_THREAD(on_the_thread) ((void)0)
#else
#define VELLORA_EXPECT_MAIN_THREAD() ::vellora::framework::expect_main_thread(__func__)
#define VELLORA_EXPECT_THREAD(on_the_thread) ::vellora::framework::expect_thread((on_the_thread), __func__)
#endif
