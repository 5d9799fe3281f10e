// Starts two bridge operations at the same moment, as the first table operations of the program
// would, then prints one JSON object describing what the interpreter bootstrap did: the
// operations' results, the Python variables of the process environment, and the interpreter's
// prefix, executable and sys.path. The bootstrap tests copy this program into made-up
// installation layouts and read that report.
#include "python_engine/python_support.h"

#include "python_engine/bridge.h"
#include "python_engine/python_runtime.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <latch>
#include <thread>

namespace {

nlohmann::json environment_value(const char* name)
{
    const char* value = std::getenv(name);
    return value ? nlohmann::json(value) : nlohmann::json(nullptr);
}

nlohmann::json interpreter_report()
{
    if (vellora::ensure_interpreter())
        return nullptr;
    vellora::python_support::InterpreterLock lock;
    vellora::python_support::Reference globals(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    vellora::python_support::Reference report(PyRun_String(
        "__import__('json').dumps({'prefix': __import__('sys').prefix, 'executable': __import__('sys').executable,"
        " 'path': __import__('sys').path})",
        Py_eval_input, globals.get(), globals.get()));
    if (!report) {
        PyErr_Print();
        return "report failed";
    }
    return nlohmann::json::parse(PyUnicode_AsUTF8(report.get()));
}

} // namespace

// An exception that ends the probe ends it abnormally, with its message, and the test reports that.
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " DATA_FILE\n";
        return 2;
    }
    const std::string data_file = argv[1];

    std::latch start(2);
    vellora::DataPreview loaded;
    std::string suggested;
    std::thread loader([&] {
        start.arrive_and_wait();
        loaded = vellora::blocking::load_data_file(data_file);
    });
    std::thread namer([&] {
        start.arrive_and_wait();
        suggested = vellora::blocking::fetch_suggested_filename();
    });
    loader.join();
    namer.join();

    nlohmann::json report;
    report["load_error"] = loaded.error ? nlohmann::json(*loaded.error) : nlohmann::json(nullptr);
    report["load_columns"] = loaded.columns;
    report["suggested"] = suggested;
    report["pythonhome"] = environment_value("PYTHONHOME");
    report["pythonpath"] = environment_value("PYTHONPATH");
    report["interpreter"] = interpreter_report();
    std::cout << report.dump() << std::endl;
    return 0;
}
