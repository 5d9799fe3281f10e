/*
 * Restarts this test program with a filter naming only the current test, then collects the child's
 * exit code and output. An environment variable, present only while the child is started, is how
 * the child recognises itself through in_child_process(). A test has to check that before it calls
 * rerun_in_child(), or the child would start a child of its own. Standard output and standard
 * error share one temporary file, which is read and removed after the process has ended.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace vellora::windows_testing {

namespace {

constexpr const wchar_t* child_marker = L"VELLORA_WINDOWS_TEST_CHILD";

// Owns one handle. Both null and INVALID_HANDLE_VALUE count as empty, because CreateFileW reports
// failure with the latter. close() resets the handle to null, so the destructor does not close it
// twice.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle()
    {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    void close()
    {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

std::wstring own_program()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer size means the path was cut off, so it counts as a failure just
    // as 0 does.
    if (length == 0 || length == path.size())
        throw std::runtime_error("cannot find this test program's own file");
    path.resize(length);
    return path;
}

std::wstring widen_ascii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

} // namespace

// With no buffer the call returns the size needed, terminator included: 2 for the value "1", and 0
// when the variable is not set.
bool in_child_process() { return GetEnvironmentVariableW(child_marker, nullptr, 0) > 0; }

ChildRun rerun_in_child()
{
    // Null outside a running test, so this must be called from a test body.
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // Test names are plain ASCII identifiers (a table's rows add "/<number>").
    std::wstring command = L"\"" + own_program() + L"\" --gtest_filter=" +
        widen_ascii(std::string(test->test_suite_name()) + "." + test->name());

    // Output goes to a file the child inherits, read once it has ended.
    const auto output_path = std::filesystem::temp_directory_path() /
        ("vellora-child-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + ".txt");
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    ScopedHandle output(CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (output.get() == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create the child's output file");

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    PROCESS_INFORMATION process{};

    // The child inherits this environment with the marker added, set only around the start.
    SetEnvironmentVariableW(child_marker, L"1");
    // CreateProcessW may write into the command line, hence the mutable data(). The TRUE lets the
    // child inherit the output handle.
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // Cleared before the result is checked, so a failed start does not leave the parent marked as
    // a child.
    SetEnvironmentVariableW(child_marker, nullptr);
    if (!started)
        throw std::runtime_error("cannot start the child process");
    ScopedHandle child(process.hProcess);
    ScopedHandle thread(process.hThread);

    ChildRun run;
    const bool finished = WaitForSingleObject(child.get(), 3 * 60 * 1000) == WAIT_OBJECT_0;
    if (!finished) {
        TerminateProcess(child.get(), 1);
        // TerminateProcess only requests the end; the wait makes sure the child no longer holds
        // the output file.
        WaitForSingleObject(child.get(), INFINITE);
    }
    DWORD exit_code = 1;
    GetExitCodeProcess(child.get(), &exit_code);

    // The handle does not share deletion, so the file could not be removed while it is open.
    output.close();
    std::ifstream in(output_path, std::ios::binary);
    run.output = std::string(std::istreambuf_iterator<char>(in), {});
    in.close();
    std::error_code ignored;
    std::filesystem::remove(output_path, ignored);
    if (!finished)
        run.output += "\n[the child did not finish within three minutes and was ended]";
    run.passed = finished && exit_code == 0;
    return run;
}

} // namespace vellora::windows_testing
