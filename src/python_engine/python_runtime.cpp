#include "python_engine/python_support.h"

#include "python_engine/python_runtime.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#ifndef VELLORA_PYTHON_HOME
#error "VELLORA_PYTHON_HOME must name the prefix of the libpython this program links"
#endif

namespace vellora {

namespace python_runtime_detail {

namespace {

// Plain concatenation, as the installation layout is written: "../" stays as it is.
std::string join(const std::string& directory, const char* relative) { return directory + "/" + relative; }

bool path_exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path), error);
}

} // namespace

std::string executable_directory()
{
#if defined(__linux__)
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return ".";
    const auto parent = executable.parent_path();
    if (parent.empty())
        return ".";
    return parent.string();
#else
    return ".";
#endif
}

const char* build_python_prefix() { return VELLORA_PYTHON_HOME; }

BootstrapPlan plan_bootstrap(const std::string& executable_directory, const std::string& build_prefix)
{
    BootstrapPlan plan;
    if (const auto packaged = join(executable_directory, "../Resources/python_runtime"); path_exists(packaged)) {
        plan.home_kind = BootstrapPlan::Home::packaged_runtime;
        plan.home = packaged;
    } else if (const auto beside = join(executable_directory, "python_runtime"); path_exists(beside)) {
        plan.home_kind = BootstrapPlan::Home::runtime_beside_executable;
        plan.home = beside;
    } else if (path_exists(build_prefix)) {
        plan.home_kind = BootstrapPlan::Home::build_prefix;
        plan.home = build_prefix;
    } else {
        plan.home_kind = BootstrapPlan::Home::interpreter_default;
    }
    // Only folders of the installation itself: a "python" folder in whatever directory the program
    // was started from must not be able to put code in front of the interpreter.
    const auto packaged_modules = join(executable_directory, "../Resources/python");
    plan.module_directory = path_exists(packaged_modules) ? packaged_modules : join(executable_directory, "python");
    return plan;
}

} // namespace python_runtime_detail

namespace {

using python_runtime_detail::BootstrapPlan;
using python_support::InterpreterLock;
using python_support::Reference;

void set_environment(const char* name, const std::string& value)
{
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void remove_environment(const char* name)
{
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

std::string status_text(const PyStatus& status)
{
    if (PyStatus_IsExit(status))
        return "the interpreter asked to exit with code " + std::to_string(status.exitcode);
    std::string text = status.err_msg ? status.err_msg : "unknown failure";
    if (status.func)
        text += std::string(" (in ") + status.func + ")";
    return text;
}

// Starting through PyConfig rather than Py_InitializeEx(0) has the same effect, but a runtime that
// cannot start comes back as a status instead of ending the process inside CPython.
std::optional<std::string> start_interpreter(const BootstrapPlan& plan)
{
    if (plan.home_kind == BootstrapPlan::Home::runtime_beside_executable) {
        // Exported rather than only configured, so that Python child processes started by scripts
        // use the same runtime.
        set_environment("PYTHONHOME", plan.home);
        remove_environment("PYTHONPATH");
    }

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // The host program owns the process's signal handling.
    config.install_signal_handlers = 0;
    PyStatus status = PyStatus_Ok();
    if (!plan.home.empty())
        status = PyConfig_SetBytesString(&config, &config.home, plan.home.c_str());
    if (!PyStatus_Exception(status) && plan.home_kind == BootstrapPlan::Home::build_prefix) {
        // Otherwise sys.executable is whatever `python3` comes first on PATH, and a script that
        // starts a Python child process would get an interpreter without this runtime's packages.
        const std::string interpreter =
            plan.home + "/bin/python" + std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
        std::error_code error;
        if (std::filesystem::exists(interpreter, error))
            status = PyConfig_SetBytesString(&config, &config.program_name, interpreter.c_str());
    }
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        if (plan.home.empty())
            return "Python could not start: " + status_text(status);
        return "Python could not start with the runtime at " + plan.home + ": " + status_text(status);
    }

    // The lock goes back at once so that any thread, this one included, takes it the same way.
    PyEval_SaveThread();
    return std::nullopt;
}

// Failures here are left for the import of `bridge_helper` to report in Python's own words.
void append_module_directory(const std::string& directory)
{
    InterpreterLock lock;
    Reference name(PyUnicode_FromString("sys"));
    Reference sys(name ? PyImport_Import(name.get()) : nullptr);
    Reference path(sys ? PyObject_GetAttrString(sys.get(), "path") : nullptr);
    Reference append(path ? PyObject_GetAttrString(path.get(), "append") : nullptr);
    Reference text(
        append ? PyUnicode_DecodeUTF8(directory.data(), static_cast<Py_ssize_t>(directory.size()), nullptr) : nullptr);
    Reference arguments(text ? PyTuple_Pack(1, text.get()) : nullptr);
    Reference result(arguments ? PyObject_Call(append.get(), arguments.get(), nullptr) : nullptr);
    if (!result)
        PyErr_Clear();
}

std::optional<std::string> bootstrap()
{
    try {
        const BootstrapPlan plan = python_runtime_detail::plan_bootstrap(
            python_runtime_detail::executable_directory(), python_runtime_detail::build_python_prefix());
        if (!Py_IsInitialized()) {
            if (auto failure = start_interpreter(plan))
                return failure;
        }
        append_module_directory(plan.module_directory);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string("Python could not start: ") + error.what();
    }
}

} // namespace

const std::optional<std::string>& ensure_interpreter()
{
    // A function-local static runs its initialiser exactly once, and callers that arrive while it
    // runs wait for it.
    static const std::optional<std::string> failure = bootstrap();
    return failure;
}

} // namespace vellora
