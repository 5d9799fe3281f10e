#pragma once

// What the calls into the engine module share: finding its functions, handing it texts, reading
// its texts back, stopping a call, and running with the interpreter held. Call everything here
// with the interpreter lock held, except with_interpreter, which takes it.
#include "python_engine/python_support.h"

#include "python_engine/long_work.h"
#include "python_engine/python_runtime.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vellora::helper_calls {

// A failure on the way, in the words the user reads (prefix included).
struct Failure {
    std::string text;
};

template <class T>
using Or = std::variant<T, Failure>;

// "Call Error: " and the pending Python exception.
Failure call_failure();

// The module's function `name`; an import that fails reads "Import Error: ".
Or<python_support::Reference> helper_function(const char* name);

// A str of `text`; file paths keep bytes that are not UTF-8 as surrogate escapes (Linux file names
// are bytes), which Python's file functions turn back into the same bytes.
python_support::Reference python_text(const std::string& text, bool path);

// The UTF-8 of a str; none for anything else.
std::optional<std::string_view> utf8_of(PyObject* text);

// Calls `function` with `arguments` while `run` can stop it (see code_interruption.h); the stop is
// withdrawn before this returns, whatever happened. `stopped` tells whether the call ended by the
// stop (or `work`'s cancel), in which case no Python error is left pending.
python_support::Reference call_stoppable(PyObject* function, PyObject* arguments, PyObject* keywords, std::uint64_t run,
    const LongWork* work, bool& stopped);

// Runs `call` with the interpreter started and its lock held; an interpreter that cannot start,
// or a C++ exception (memory running out), becomes `on_failure` of the text.
template <class Call, class OnFailure>
auto with_interpreter(Call&& call, OnFailure&& on_failure) -> decltype(on_failure(std::string()))
{
    if (const auto& not_started = ensure_interpreter())
        return on_failure("Import Error: " + *not_started);
    try {
        python_support::InterpreterLock lock;
        return call();
    } catch (const std::exception& error) {
        return on_failure(std::string("Call Error: RuntimeError: ") + error.what());
    }
}

} // namespace vellora::helper_calls
