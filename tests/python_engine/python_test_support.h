#pragma once

// Helpers for tests that drive the embedded interpreter of the test process itself.
#include "python_engine/python_support.h"

#include "python_engine/python_runtime.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vellora::testing_support {

inline void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// `text` as a Python string literal (a JSON string is one).
inline std::string python_text(const std::string& text) { return nlohmann::json(text).dump(); }

// Runs Python statements in the test process's interpreter (in __main__), failing the test if
// they raise.
inline void run_python(const std::string& code)
{
    ASSERT_EQ(ensure_interpreter(), std::nullopt);
    python_support::InterpreterLock lock;
    ASSERT_EQ(PyRun_SimpleString(code.c_str()), 0) << code;
}

// The value of a Python expression, as UTF-8 text of its str().
inline std::string python_value(const std::string& expression)
{
    EXPECT_EQ(ensure_interpreter(), std::nullopt);
    python_support::InterpreterLock lock;
    python_support::Reference globals(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    python_support::Reference value(PyRun_String(expression.c_str(), Py_eval_input, globals.get(), globals.get()));
    python_support::Reference text(value ? PyObject_Str(value.get()) : nullptr);
    if (!text) {
        PyErr_Print();
        ADD_FAILURE() << "cannot evaluate " << expression;
        return {};
    }
    return PyUnicode_AsUTF8(text.get());
}

// The folder the bootstrap put on sys.path for this process.
inline std::string module_directory() { return python_runtime_detail::executable_directory() + "/python"; }

// While it lives, `import bridge_helper` finds the given source instead of the real module (whose
// state is kept and comes back afterwards).
class StandInHelper {
public:
    explicit StandInHelper(const std::string& source)
    {
        write_file(folder_.path() / "bridge_helper.py", source);
        run_python("import importlib, sys\n"
                   "_real_helper = sys.modules.pop('bridge_helper', None)\n"
                   "sys.path.insert(0, " +
            python_text(folder_.path().string()) +
            ")\n"
            "importlib.invalidate_caches()\n");
    }
    ~StandInHelper()
    {
        run_python("import sys\n"
                   "sys.path.remove(" +
            python_text(folder_.path().string()) +
            ")\n"
            "sys.modules.pop('bridge_helper', None)\n"
            "if _real_helper is not None:\n"
            "    sys.modules['bridge_helper'] = _real_helper\n");
    }
    StandInHelper(const StandInHelper&) = delete;
    StandInHelper& operator=(const StandInHelper&) = delete;

private:
    TemporaryFolder folder_;
};

// While it lives, `bridge_helper` cannot be imported at all: its folder is off sys.path.
class HiddenHelper {
public:
    HiddenHelper()
    {
        run_python(
            "import sys\n"
            "_real_helper = sys.modules.pop('bridge_helper', None)\n"
            "_real_path = list(sys.path)\n"
            "sys.path[:] = [entry for entry in sys.path if entry != " +
            python_text(module_directory()) + "]\n");
    }
    ~HiddenHelper()
    {
        run_python(
            "import sys\n"
            "sys.path[:] = _real_path\n"
            "if _real_helper is not None:\n"
            "    sys.modules['bridge_helper'] = _real_helper\n");
    }
    HiddenHelper(const HiddenHelper&) = delete;
    HiddenHelper& operator=(const HiddenHelper&) = delete;
};

} // namespace vellora::testing_support
