#pragma once

#include "python_engine/python_runtime.h"
#include "python_engine/python_support.h"

#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>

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

// Starts the interpreter, or says why it did not start.
inline bool start_interpreter()
{
    if (const auto& failure = ensure_interpreter()) {
        std::cerr << "Python did not start: " << *failure << "\n";
        return false;
    }
    return true;
}

// The start of this run's file names in the temporary folder.
inline std::filesystem::path temporary_stem()
{
    return std::filesystem::temp_directory_path() / ("vellora-bench-" + std::to_string(getpid()));
}

// Python that builds the benchmarks' table as the dict `columns`: `rows` rows of ten columns of
// integers, decimals and words, the same for every seed-7 run. Imports numpy and pandas as np, pd.
inline std::string table_columns_code(long rows)
{
    return "import numpy as np, pandas as pd\n"
           "rows = " +
        std::to_string(rows) +
        "\n"
        "generator = np.random.default_rng(7)\n"
        "columns = {}\n"
        "for i in range(10):\n"
        "    if i % 3 == 0:\n"
        "        columns[f'count_{i}'] = generator.integers(0, 100_000, rows)\n"
        "    elif i % 3 == 1:\n"
        "        columns[f'amount_{i}'] = (generator.random(rows) * 1000).round(3)\n"
        "    else:\n"
        "        columns[f'label_{i}'] = generator.choice(['alpha', 'beta', 'gamma', 'delta'], rows)\n";
}

} // namespace vellora::bench
