// Opening a 100,000-row × 10-column .xlsx through the bridge (the helper's native reader, the
// 500-row preview and its JSON) against pandas' read_excel with openpyxl on the same file, in the
// same process. Two forms of the same table: texts in the shared-string table (as Excel and most
// writers save) and texts inline in the cells (as streaming writers save). The ratio is what
// matters; openpyxl takes seconds per run, so it runs twice.
#include "support/python_snippets.h"

#include "python_engine/bridge.h"
#include "python_engine/python_runtime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

using vellora::bench::python_text;
using vellora::bench::run_python;

std::string shared_strings_path;
std::string inline_strings_path;
// The workbooks' data rows, all of which the preview holds.
constexpr std::size_t kRows = 100'000;

void load_through_bridge(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        auto preview = vellora::blocking::load_data_file(path);
        if (preview.error || preview.rows.size() != kRows || preview.columns.size() != 10) {
            state.SkipWithError(preview.error.value_or("unexpected preview size").c_str());
            return;
        }
        benchmark::DoNotOptimize(preview);
    }
}

void read_with_openpyxl(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        if (!run_python("_frame = __import__('pandas').read_excel(" + python_text(path) +
                ", engine='openpyxl')\nassert _frame.shape == (100_000, 10)\ndel _frame\n")) {
            state.SkipWithError("read_excel failed");
            return;
        }
    }
}

void BridgeLoadXlsxSharedStrings(benchmark::State& state) { load_through_bridge(state, shared_strings_path); }
void BridgeLoadXlsxInlineStrings(benchmark::State& state) { load_through_bridge(state, inline_strings_path); }
void PandasReadExcelOpenpyxlSharedStrings(benchmark::State& state) { read_with_openpyxl(state, shared_strings_path); }
void PandasReadExcelOpenpyxlInlineStrings(benchmark::State& state) { read_with_openpyxl(state, inline_strings_path); }

BENCHMARK(BridgeLoadXlsxSharedStrings)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PandasReadExcelOpenpyxlSharedStrings)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BridgeLoadXlsxInlineStrings)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PandasReadExcelOpenpyxlInlineStrings)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!vellora::bench::start_interpreter())
        return 1;
    const auto stem = vellora::bench::temporary_stem();
    shared_strings_path = stem.string() + "-shared.xlsx";
    inline_strings_path = stem.string() + "-inline.xlsx";
    // Integers, decimals and words, like the CSV benchmark; written row by row so that the
    // constant-memory (inline-string) form holds every row.
    const bool written = run_python(
        "import numpy as np, xlsxwriter\n"
        "rows = " +
        std::to_string(kRows) +
        "\n"
        "generator = np.random.default_rng(7)\n"
        "names, columns = [], []\n"
        "for i in range(10):\n"
        "    if i % 3 == 0:\n"
        "        names.append(f'count_{i}'); columns.append(generator.integers(0, 100_000, rows).tolist())\n"
        "    elif i % 3 == 1:\n"
        "        names.append(f'amount_{i}'); columns.append((generator.random(rows) * "
        "1000).round(3).tolist())\n"
        "    else:\n"
        "        names.append(f'label_{i}')\n"
        "        columns.append(generator.choice(['alpha', 'beta', 'gamma', 'delta'], rows).tolist())\n"
        "for path, constant_memory in ((" +
        python_text(shared_strings_path) + ", False), (" + python_text(inline_strings_path) +
        ", True)):\n"
        "    book = xlsxwriter.Workbook(path, {'constant_memory': constant_memory})\n"
        "    sheet = book.add_worksheet()\n"
        "    sheet.write_row(0, 0, names)\n"
        "    for row, values in enumerate(zip(*columns), start=1):\n"
        "        sheet.write_row(row, 0, values)\n"
        "    book.close()\n");
    if (!written) {
        std::cerr << "could not write the workbooks\n";
        return 1;
    }
    // The first bridge call imports pandas and the helper; keep that out of the measured runs.
    vellora::blocking::fetch_current_preview();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(shared_strings_path.c_str());
    std::remove(inline_strings_path.c_str());
    return 0;
}
