// Loading a large CSV through the bridge (encoding detection, delimiter sniffing, pandas' parser,
// a 500-row text preview, its JSON and the typed reader) against pandas' own read_csv of the same
// file in the same process. The ratio of the two is what matters; the file is 1,000,000 rows by
// 10 columns of integers, decimals and words, written once before the runs.
#include "logic/python_support.h"

#include "logic/bridge.h"
#include "logic/python_runtime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

std::string csv_path;

bool run_python(const std::string& code)
{
    vellora::python_support::InterpreterLock lock;
    return PyRun_SimpleString(code.c_str()) == 0;
}

std::string python_text(const std::string& text)
{
    std::string literal = "'";
    for (char c : text)
        literal += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return literal + "'";
}

void BridgeLoadAndPreview(benchmark::State& state)
{
    for (auto _ : state) {
        auto preview = vellora::blocking::load_data_file(csv_path);
        if (preview.error || preview.rows.size() != 500) {
            state.SkipWithError(preview.error.value_or("unexpected preview size").c_str());
            return;
        }
        benchmark::DoNotOptimize(preview);
    }
}
BENCHMARK(BridgeLoadAndPreview)->Unit(benchmark::kMillisecond)->Iterations(5);

void PandasReadCsv(benchmark::State& state)
{
    for (auto _ : state) {
        if (!run_python("_frame = __import__('pandas').read_csv(" + python_text(csv_path) + ")\ndel _frame\n")) {
            state.SkipWithError("read_csv failed");
            return;
        }
    }
}
BENCHMARK(PandasReadCsv)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const auto& failure = vellora::ensure_interpreter()) {
        std::cerr << "Python did not start: " << *failure << "\n";
        return 1;
    }
    csv_path = (std::filesystem::temp_directory_path() / ("vellora-bench-" + std::to_string(getpid()) + ".csv")).string();
    const bool written = run_python(
        "import numpy as np, pandas as pd\n"
        "rows = 1_000_000\n"
        "generator = np.random.default_rng(7)\n"
        "columns = {}\n"
        "for i in range(10):\n"
        "    if i % 3 == 0:\n"
        "        columns[f'count_{i}'] = generator.integers(0, 100_000, rows)\n"
        "    elif i % 3 == 1:\n"
        "        columns[f'amount_{i}'] = (generator.random(rows) * 1000).round(3)\n"
        "    else:\n"
        "        columns[f'label_{i}'] = generator.choice(['alpha', 'beta', 'gamma', 'delta'], rows)\n"
        "pd.DataFrame(columns).to_csv("
        + python_text(csv_path) + ", index=False)\n");
    if (!written) {
        std::cerr << "could not write " << csv_path << "\n";
        return 1;
    }
    // The first bridge call imports pandas and the helper; keep that out of the measured runs.
    vellora::blocking::fetch_current_preview();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(csv_path.c_str());
    return 0;
}
