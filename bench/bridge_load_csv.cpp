// Loading a large CSV through the bridge (encoding detection, delimiter sniffing, pandas' parser,
// a text preview of up to 100,000 rows, its JSON and the typed reader) against pandas' own
// read_csv of the same file in the same process. The ratio of the two is what matters; the files
// are 100,000 and 1,000,000 rows by 10 columns of integers, decimals and words, written once
// before the runs. PreviewTransfer moves the loaded table's 100,000-row preview from Python to C++
// again (cell texts, JSON, typed reader); ReadPreviewJson is the C++ reader alone on that JSON.
// BridgeLoadWithProgress is the grid's load: the progress it shows (the file read in blocks through
// a reporting file object, each block recorded and checked for a cancel), to the first screen's
// rows; BridgeLoadThenWholePreview goes on to the whole preview, and
// BridgeLoadWithProgressWholePreview builds the whole preview in the load's call, as the grid's
// load did before.
#include "support/python_snippets.h"

#include "python_engine/bridge.h"
#include "python_engine/data_preview_json.h"
#include "python_engine/python_runtime.h"
#include "python_engine/table_steps.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using vellora::bench::python_text;
using vellora::bench::run_python;

// The files by row count.
std::string csv_paths[2];
constexpr long kRowCounts[2] = {100'000, 1'000'000};
constexpr std::size_t kPreviewRows = 100'000;
// The rows the grid asks a load to hand over first.

const std::string& csv_path(const benchmark::State& state)
{
    return csv_paths[state.range(0) == kRowCounts[0] ? 0 : 1];
}

void BridgeLoadAndPreview(benchmark::State& state)
{
    for (auto _ : state) {
        auto preview = vellora::blocking::load_data_file(csv_path(state));
        if (preview.error || preview.rows.size() != kPreviewRows) {
            state.SkipWithError(preview.error.value_or("unexpected preview size").c_str());
            return;
        }
        benchmark::DoNotOptimize(preview);
    }
}
BENCHMARK(BridgeLoadAndPreview)->Arg(kRowCounts[0])->Arg(kRowCounts[1])->Unit(benchmark::kMillisecond)->Iterations(5);

// The grid's load: progress reported, and the first screen's rows handed over; the grid asks for
// any other rows of the table as they come into view.
void BridgeLoadWithProgress(benchmark::State& state)
{
    for (auto _ : state) {
        auto work = std::make_shared<vellora::LongWork>();
        auto outcome = vellora::blocking::open_table(csv_path(state), std::nullopt, work);
        if (outcome.status != vellora::OpenOutcome::Status::loaded ||
            outcome.state.preview.rows.size() != vellora::first_screen_rows) {
            state.SkipWithError(outcome.state.preview.error.value_or("unexpected preview size").c_str());
            return;
        }
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BridgeLoadWithProgress)->Arg(kRowCounts[0])->Arg(kRowCounts[1])->Unit(benchmark::kMillisecond)->Iterations(5);

void PandasReadCsv(benchmark::State& state)
{
    for (auto _ : state) {
        if (!run_python("_frame = __import__('pandas').read_csv(" + python_text(csv_path(state)) + ")\ndel _frame\n")) {
            state.SkipWithError("read_csv failed");
            return;
        }
    }
}
BENCHMARK(PandasReadCsv)->Arg(kRowCounts[0])->Arg(kRowCounts[1])->Unit(benchmark::kMillisecond)->Iterations(5);

void PreviewTransfer(benchmark::State& state)
{
    vellora::blocking::load_data_file(csv_path(state));
    for (auto _ : state) {
        auto preview = vellora::blocking::fetch_current_preview();
        if (preview.rows.size() != kPreviewRows) {
            state.SkipWithError("unexpected preview size");
            return;
        }
        benchmark::DoNotOptimize(preview);
    }
}
BENCHMARK(PreviewTransfer)->Arg(kRowCounts[0])->Unit(benchmark::kMillisecond)->Iterations(5);

void ReadPreviewJson(benchmark::State& state)
{
    std::string text;
    {
        vellora::python_support::InterpreterLock lock;
        run_python("import bridge_helper\n_preview_text = bridge_helper.get_current_preview()\n");
        PyObject* main = PyImport_AddModule("__main__");
        PyObject* value = PyObject_GetAttrString(main, "_preview_text");
        Py_ssize_t size = 0;
        const char* data = value ? PyUnicode_AsUTF8AndSize(value, &size) : nullptr;
        if (data)
            text.assign(data, static_cast<std::size_t>(size));
        Py_XDECREF(value);
    }
    state.counters["json_MB"] = static_cast<double>(text.size()) / 1e6;
    for (auto _ : state) {
        auto read = vellora::read_data_preview(text);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(ReadPreviewJson)->Arg(kRowCounts[0])->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!vellora::bench::start_interpreter())
        return 1;
    for (int i = 0; i < 2; ++i) {
        csv_paths[i] = (std::filesystem::temp_directory_path() /
            ("vellora-bench-" + std::to_string(getpid()) + "-" + std::to_string(kRowCounts[i]) + ".csv"))
                           .string();
        const bool written = run_python(vellora::bench::table_columns_code(kRowCounts[i]) +
            "pd.DataFrame(columns).to_csv(" + python_text(csv_paths[i]) + ", index=False)\n");
        if (!written) {
            std::cerr << "could not write " << csv_paths[i] << "\n";
            return 1;
        }
    }
    // The first bridge call imports pandas and the helper; keep that out of the measured runs. A
    // process's first large tables are also slow to place: the memory they take is touched for the
    // first time (on a virtual machine each page may first have to be found on the host), which
    // costs the first benchmark up to twice what the same work costs later. Both the program's
    // load and pandas' read_csv warm up on the largest file first.
    vellora::blocking::fetch_current_preview();
    for (int round = 0; round < 2; ++round) {
        vellora::blocking::load_data_file(csv_paths[1]);
        run_python("_frame = __import__('pandas').read_csv(" + python_text(csv_paths[1]) + ")\ndel _frame\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& path : csv_paths)
        std::remove(path.c_str());
    return 0;
}
