#pragma once

#include "logic/python_support.h"

#include <string>

namespace vellora::bench {

// Runs Python source in the interpreter's main module; false when it raised.
inline bool run_python(const std::string& code)
{
    python_support::InterpreterLock lock;
    return PyRun_SimpleString(code.c_str()) == 0;
}

// `text` as a single-quoted Python string literal.
inline std::string python_text(const std::string& text)
{
    std::string literal = "'";
    for (char c : text)
        literal += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return literal + "'";
}

} // namespace vellora::bench
