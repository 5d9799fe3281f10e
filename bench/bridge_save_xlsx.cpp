// Exporting a 1,000,000-row × 10-column table to .xlsx through the bridge (the helper's native
// constant-memory writer and the atomic replace) against pandas' to_excel with xlsxwriter of the
// same table, in the same process. pandas takes over a minute, so each side runs once.
#include "support/python_snippets.h"

#include "python_engine/bridge.h"
#include "python_engine/python_runtime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using vellora::bench::python_text;
using vellora::bench::run_python;

std::string bridge_path;
std::string pandas_path;

void BridgeSaveXlsx(benchmark::State& state)
{
    for (auto _ : state) {
        const auto outcome = vellora::blocking::save_data_file(bridge_path);
        if (!outcome.saved() || !outcome.text.starts_with("Saved 1000000 rows")) {
            state.SkipWithError(outcome.text.c_str());
            return;
        }
    }
}
BENCHMARK(BridgeSaveXlsx)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same export with the progress the grid shows (rows written reported every 65,536 rows, each
// report checked for a cancel): its cost is the difference from BridgeSaveXlsx.
void BridgeSaveXlsxWithProgress(benchmark::State& state)
{
    for (auto _ : state) {
        const auto outcome = vellora::blocking::save_data_file(bridge_path, std::make_shared<vellora::LongWork>());
        if (!outcome.saved() || !outcome.text.starts_with("Saved 1000000 rows")) {
            state.SkipWithError(outcome.text.c_str());
            return;
        }
    }
}
BENCHMARK(BridgeSaveXlsxWithProgress)->Unit(benchmark::kMillisecond)->Iterations(1);

void PandasToExcelXlsxwriter(benchmark::State& state)
{
    for (auto _ : state) {
        if (!run_python("import bridge_helper\nbridge_helper.state.current().frame.to_excel(" +
                python_text(pandas_path) + ", index=False, engine='xlsxwriter')\n")) {
            state.SkipWithError("to_excel failed");
            return;
        }
    }
}
BENCHMARK(PandasToExcelXlsxwriter)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!vellora::bench::start_interpreter())
        return 1;
    const auto stem = vellora::bench::temporary_stem();
    bridge_path = stem.string() + "-bridge.xlsx";
    pandas_path = stem.string() + "-pandas.xlsx";
    // The table becomes the helper's current data the way a script's result does.
    const std::string status =
        vellora::blocking::run_python_code(
            vellora::bench::table_columns_code(1'000'000) + "df = pd.DataFrame(columns)\n")
            .text;
    if (status.rfind("Script finished: 1000000 rows", 0) != 0) {
        std::cerr << "could not make the table: " << status << "\n";
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(bridge_path.c_str());
    std::remove(pandas_path.c_str());
    return 0;
}
