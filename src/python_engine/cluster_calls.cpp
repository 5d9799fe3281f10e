/*
 * Passes the cluster requests to functions of the Python helper module and turns their text
 * answers into plain values. The functions in `blocking` do the work on the calling thread inside
 * with_interpreter, and two of them go through text_call. The tasks at the end only hand owned
 * arguments to run_blocking and await the result. Failures travel as text: as the answer itself
 * for configure_cluster, in `error` for cluster_status.
 */
#include "python_engine/cluster_calls.h"

#include "framework/run_blocking.h"
#include "python_engine/helper_calls.h"

#include <Python.h>
#include <nlohmann/json.hpp>

namespace vellora {

using helper_calls::call_failure;
using helper_calls::Failure;
using helper_calls::helper_function;
using helper_calls::python_text;
using helper_calls::utf8_of;
using helper_calls::with_interpreter;
using python_support::Reference;

namespace {

// text_call picks between these two overloads by the type of each value. Pass a std::string, not a
// literal: a `const char*` converts to bool first and would arrive in Python as True.
Reference python_value(const std::string& text) { return python_text(text, false); }
Reference python_value(bool flag) { return Reference(PyBool_FromLong(flag ? 1 : 0)); }

// Calls the module's `name` with `values` (texts and flags), answering its text.
template <class... Values>
std::string text_call(const char* name, const Values&... values)
{
    auto function = helper_function(name);
    if (auto* failure = std::get_if<Failure>(&function))
        return failure->text;
    // A new tuple starts with empty slots, so it can be dropped half filled when a value cannot be
    // made.
    Reference arguments(PyTuple_New(sizeof...(Values)));
    Py_ssize_t position = 0;
    // `made &&` ends the work at the first value that fails, so no further Python object is made
    // while that exception is pending. For configure_cluster the slots 0, 1 and 2 take address,
    // every_file and language, in the order of the call.
    bool made = arguments != nullptr;
    // Each value's reference goes to the tuple (PyTuple_SET_ITEM takes it over).
    ((made = made &&
             [&] {
                 Reference value = python_value(values);
                 if (!value)
                     return false;
                 PyTuple_SET_ITEM(arguments.get(), position++, value.release());
                 return true;
             }()),
        ...);
    if (!made)
        return call_failure().text;
    Reference answer(PyObject_Call(std::get<Reference>(function).get(), arguments.get(), nullptr));
    if (!answer)
        return call_failure().text;
    const auto answered = utf8_of(answer.get());
    return answered ? std::string(*answered) : std::string();
}

// Text that is not a JSON object, such as a failure text from text_call, becomes the `error` of a
// status that does not answer. The parse is told not to throw, and what it could not read is no
// object either. Keys absent from an object keep their defaults.
ClusterStatus read_status(const std::string& json)
{
    ClusterStatus status;
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object()) {
        status.error = json;
        return status;
    }
    status.answers = parsed.value("answers", false);
    status.address = parsed.value("address", std::string());
    status.workers = parsed.value("workers", 0u);
    status.memory = parsed.value("memory", std::uint64_t{0});
    status.error = parsed.value("error", std::string());
    return status;
}

} // namespace

namespace blocking {

std::string configure_cluster(const std::string& address, bool every_file, const std::string& language)
{
    return with_interpreter([&] { return text_call("configure_cluster", address, every_file, language); },
        [](std::string text) { return text; });
}

ClusterStatus cluster_status(const std::string& address)
{
    return with_interpreter([&] { return read_status(text_call("cluster_status", address)); },
        [](std::string text) {
            // Filled by position, in the order of the struct: answers, address, workers, memory,
            // error.
            return ClusterStatus{false, {}, 0, 0, std::move(text)};
        });
}

void stop_cluster()
{
    // Without an interpreter no cluster was ever started, and none is started now.
    if (!Py_IsInitialized())
        return;
    with_interpreter(
        [] {
            // Stopping is best effort: a function that cannot be found is skipped, and an
            // exception it raises is cleared so that it does not stay pending for the next Python
            // call.
            if (auto function = helper_function("stop_cluster"); std::holds_alternative<Reference>(function)) {
                Reference answer(PyObject_CallNoArgs(std::get<Reference>(function).get()));
                if (!answer)
                    PyErr_Clear();
            }
            // Both functions return a number only to give with_interpreter a common result type;
            // it is not used.
            return 0;
        },
        [](const std::string&) { return 0; });
}

} // namespace blocking

framework::Task<std::string> configure_cluster(std::string address, bool every_file, std::string language)
{
    // The lambda owns both strings, since it runs on another thread and must not depend on this
    // task's parameters.
    auto call = framework::run_blocking([address = std::move(address), every_file, language = std::move(language)] {
        return blocking::configure_cluster(address, every_file, language);
    });
    co_return co_await call;
}

framework::Task<ClusterStatus> cluster_status(std::string address)
{
    auto call = framework::run_blocking([address = std::move(address)] { return blocking::cluster_status(address); });
    co_return co_await call;
}

} // namespace vellora
