#pragma once

#include <optional>
#include <string>

namespace vellora {

// Starts the embedded Python interpreter the first time any thread calls it and puts the folder
// holding `bridge_helper` on `sys.path`; later calls only look at the outcome. Concurrent first
// callers wait until the one doing the work is done. Returns nothing when the interpreter is
// running, or a description of why it could not start (a broken or incomplete runtime): that
// text reaches the user through the first bridge operation, and the process carries on.
//
// Afterwards no thread holds the interpreter lock; Python work takes it with PyGILState_Ensure.
// The interpreter is never finalised.
const std::optional<std::string>& ensure_interpreter();

namespace python_runtime_detail {

// Where the interpreter's files and `bridge_helper` are taken from, decided from what is installed
// beside the executable (all paths are the executable's folder joined with a relative part):
//   "../Resources/python_runtime" (packaged layout): the interpreter's home, environment untouched;
//   "python_runtime": the home, exported as PYTHONHOME with PYTHONPATH removed, so child processes
//       of scripts find the same runtime;
//   neither: the prefix of the libpython this program was built against, so a foreign `python3`
//       first on PATH (pyenv, conda) cannot lend the interpreter its standard library;
//   not even that prefix (a build moved to another machine): CPython's own search, home left empty.
// The module folder is "../Resources/python" if it exists, else "python" (even if missing, so the
// import of `bridge_helper` fails with Python's own message).
struct BootstrapPlan {
    enum class Home { packaged_runtime, runtime_beside_executable, build_prefix, interpreter_default };

    Home home_kind = Home::build_prefix;
    std::string home;
    std::string module_directory;

    bool operator==(const BootstrapPlan&) const = default;
};

BootstrapPlan plan_bootstrap(const std::string& executable_directory, const std::string& build_prefix);

// The folder of the running executable, or "." when it cannot be told.
std::string executable_directory();

// The prefix of the libpython this program links, as configured at build time.
const char* build_python_prefix();

} // namespace python_runtime_detail

} // namespace vellora
