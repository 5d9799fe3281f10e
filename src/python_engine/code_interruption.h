#pragma once

#include <cstdint>

// Bookkeeping that lets the main thread stop a run of Python code on a pool thread, used by the
// bridge. An interruption is an asynchronous KeyboardInterrupt set on the thread that runs the
// code; it is set and cleared only while the interpreter lock is held and only while that run is
// under way, so it can never land in a later call that the same pool thread takes up.
namespace vellora::code_interruption {

// A new identity for a run; the run can be stopped from here on, even before it starts.
std::uint64_t register_run();

// With the interpreter lock held, on the thread about to run the code: marks the run as under
// way on this thread. False when it was stopped before it started (it must then not run).
bool begin_run(std::uint64_t run);

// With the interpreter lock held, on the same thread, as soon as the call has returned: forgets
// the run and withdraws an interruption that arrived too late to be raised. True when the run was
// interrupted (a KeyboardInterrupt the call raised then comes from the stop, not from the code).
bool end_run(std::uint64_t run);

// From any thread: forgets a run that ended without begin_run/end_run (the call failed before
// it started). Harmless for a run already forgotten.
void forget_run(std::uint64_t run);

// From any thread, without the interpreter lock; returns at once. A run under way gets the
// KeyboardInterrupt from a short-lived thread of its own that waits for the lock; a run that has
// not begun is refused when it begins; an unknown or finished run is left alone. Each call sends
// the interruption again, for code that caught the one before.
void request_stop(std::uint64_t run);

} // namespace vellora::code_interruption
