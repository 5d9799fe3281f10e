// The data grid's own costs, C++ side: rendering a preview, one search keystroke, one sort click
// and one scroll step — render + diff + patch encoding, and the search or sort itself, on the pool
// for large previews (wall time until the result is rendered) — with the size of the batch sent to
// the page ("patch_bytes"). The page holds only the rows in view (a 700 px view of 45 px rows here).
// What the page then spends laying the rows out is measured end to end (bench/user_timings.sh).
// BM_SortOrder times the ordering alone, for a column's first sort and for a flip of its direction.
// BM_PreviewMemory reports what a preview costs the program beside its cell text.
#include "components/datagrid/data_grid.h"
#include "app_state/shared_state.h"
#include "framework/manual_executor.h"
#include "framework/ui_runtime.h"
#include "platform/native_dialogs.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <string>

namespace {

using namespace vellora;

class CountingPage final : public framework::PageTransport {
public:
    void send_to_page(std::string message) override { last_size = message.size(); }
    void set_receiver(Receiver receiver) override { deliver = std::move(receiver); }
    std::size_t last_size = 0;
    Receiver deliver;
};

class NoDialogs final : public platform::NativeDialogs {
public:
    void choose_file_to_open(std::vector<platform::FileFilter>, PathAnswer) override {}
    void choose_save_destination(std::vector<platform::FileFilter>, std::string, PathAnswer) override {}
    void ask_yes_no(std::string, std::string, std::function<void(platform::Answer)>) override {}
};

// A table like a loaded CSV: an id, words, numbers, dates.
DataPreview make_preview(std::size_t rows)
{
    DataPreview preview;
    preview.columns = {"id", "name", "city", "visits", "score", "joined", "code", "amount", "status", "note"};
    const char* cities[] = {"Paris", "北京", "Zürich", "Oslo", "Lyon", "上海", "Berlin"};
    const char* statuses[] = {"open", "closed", "pending"};
    CellTable::Builder table;
    for (std::size_t r = 0; r < rows; ++r) {
        table.start_row();
        for (const std::string& cell : {std::to_string(r + 1), "Person " + std::to_string((r * 7919) % rows),
                 std::string(cities[r % 7]), std::to_string((r * 31) % 97), std::to_string((r * 13) % 1000) + ".5",
                 "2024-0" + std::to_string(1 + r % 9) + "-1" + std::to_string(r % 10), "C" + std::to_string(100000 + r),
                 std::to_string((r * 17) % 5000), std::string(statuses[r % 3]), "note " + std::to_string(r % 50)})
            table.add_cell(cell);
    }
    preview.rows = table.finish();
    return preview;
}

struct Fixture {
    explicit Fixture(std::size_t rows)
    {
        framework::set_main_executor(&executor);
        shared_preview().set(make_preview(rows));
        runtime.provide<platform::NativeDialogs>(dialogs);
        runtime.mount(framework::component<DataGrid>());
        page.deliver(R"({"k":"ready"})");
        executor.run_until_quiet();
        // Ids of the search field, the header cells, the scrolled body and the row that asks to
        // be measured, as the page would report them; then the page's measurements.
        find(runtime.root());
        event("measure", body, {{"ch", 700}});
        event("measure", measured_row, {{"h", 44}, {"ns", 45}});
        executor.run_until_quiet();
    }
    void find(const framework::MountedNode& node)
    {
        if (node.tag() == "input")
            search_field = node.dom_id;
        if (node.tag() == "th")
            headers.push_back(node.dom_id);
        if (node.tag() == "div" && node.listener("scroll"))
            body = node.dom_id;
        if (node.tag() == "tr" && node.listener("measure"))
            measured_row = node.dom_id;
        for (const auto& child : node.children)
            find(*child);
    }
    // One page event, answered; then whatever it started on the pool, until its result is shown.
    void event(const std::string& type, std::uint32_t id, const nlohmann::json& fields = nlohmann::json::object())
    {
        nlohmann::json message = {{"k", "ev"}, {"seq", ++seq}, {"type", type}, {"ids", {id}}, {"tid", id}};
        message.update(fields);
        page.deliver(message.dump());
        executor.run_until_quiet();
    }

    framework::ManualExecutor executor;
    CountingPage page;
    NoDialogs dialogs;
    framework::UiRuntime runtime{page};
    std::uint32_t search_field = 0;
    std::uint32_t body = 0;
    std::uint32_t measured_row = 0;
    std::vector<std::uint32_t> headers;
    std::uint64_t seq = 0;
};

// A new preview reaching the mounted grid, until the page has its window of rows. CPU time is the
// main thread's; the search cache a large preview gets built on the pool is in the wall time.
void BM_RenderPreview(benchmark::State& state)
{
    Fixture fixture(0);
    const DataPreview preview = make_preview(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        DataPreview copy = preview;
        state.ResumeTiming();
        shared_preview().set(std::move(copy));
        fixture.executor.run_until_quiet();
        state.counters["patch_bytes"] = static_cast<double>(fixture.page.last_size);
        state.PauseTiming();
        shared_preview().set(DataPreview{});
        fixture.executor.run_until_quiet();
        state.ResumeTiming();
    }
}

// One keystroke that narrows the table (to the rows of one city), then one that widens it again;
// only the narrowing one is timed.
void BM_SearchKeystroke(benchmark::State& state)
{
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        fixture.event("input", fixture.search_field, {{"v", "paris"}});
        state.counters["patch_bytes"] = static_cast<double>(fixture.page.last_size);
        state.PauseTiming();
        fixture.event("input", fixture.search_field, {{"v", ""}});
        state.ResumeTiming();
    }
}

// A click on the "score" header: each click flips the order, moving every row.
void BM_SortClick(benchmark::State& state)
{
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        fixture.event("click", fixture.headers.at(4));
        state.counters["patch_bytes"] = static_cast<double>(fixture.page.last_size);
    }
}

// The ordering alone, as a sort click runs it (the rest of a click is render, diff and encoding):
// the first sort of a column, which reads its sort keys and sorts every row, and a flip of the
// direction, read off the ascending order the first one kept.
void BM_SortOrder(benchmark::State& state)
{
    const DataPreview preview = make_preview(static_cast<std::size_t>(state.range(0)));
    const std::size_t score = 4;
    const bool flip = state.range(1) != 0;
    const auto kept = grid::sort_keys_with_order(preview.rows, score);
    for (auto _ : state) {
        if (flip) {
            benchmark::DoNotOptimize(
                grid::visible_rows(preview.rows, preview.columns.size(), "", {score, false}, {nullptr, &kept}));
        } else {
            const auto keys = grid::sort_keys_with_order(preview.rows, score);
            benchmark::DoNotOptimize(
                grid::visible_rows(preview.rows, preview.columns.size(), "", {score, true}, {nullptr, &keys}));
        }
    }
}

// One wheel step (three rows) down the table, from the top to the bottom and back. Most steps leave
// the rows in the page as they are; the patch size is the average over all steps.
void BM_ScrollStep(benchmark::State& state)
{
    const auto rows = static_cast<std::size_t>(state.range(0));
    Fixture fixture(rows);
    double top = 0;
    double step = 135;
    const double bottom = static_cast<double>(rows) * 45 - 700;
    double patch_bytes = 0;
    for (auto _ : state) {
        top += step;
        if (top > bottom || top < 0) {
            step = -step;
            top += 2 * step;
        }
        fixture.event("scroll", fixture.body, {{"st", top}, {"ch", 700}});
        patch_bytes += static_cast<double>(fixture.page.last_size);
    }
    state.counters["patch_bytes"] = benchmark::Counter(patch_bytes, benchmark::Counter::kAvgIterations);
}

// Heap in use (every arena), in MB: unlike the resident size it drops when memory is freed.
double heap_megabytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

// What a preview costs beside its cell text: the record as the bridge hands it over, then what the
// grid adds (its order and search cache; it shares the record's cells), then one column's sort
// keys; the memory a new preview frees.
void BM_PreviewMemory(benchmark::State& state)
{
    for (auto _ : state) {
        // Earlier benchmarks leave their last preview in the shared state: it goes first.
        {
            Fixture empty(0);
        }
        const double before = heap_megabytes();
        auto preview = make_preview(static_cast<std::size_t>(state.range(0)));
        const auto text = static_cast<double>(preview.rows.text_bytes());
        const double record = heap_megabytes();
        {
            Fixture fixture(0);
            shared_preview().set(std::move(preview));
            fixture.executor.run_until_quiet();
            const double shown = heap_megabytes();
            fixture.event("click", fixture.headers.at(4));
            const double sorted = heap_megabytes();
            shared_preview().set(make_preview(1));
            fixture.executor.run_until_quiet();
            const double replaced = heap_megabytes();
            state.counters["cell_text_MB"] = text / 1e6;
            state.counters["record_MB"] = record - before;
            state.counters["grid_MB"] = shown - record;
            state.counters["sort_keys_MB"] = sorted - shown;
            state.counters["freed_by_new_preview_MB"] = sorted - replaced;
        }
    }
}

BENCHMARK(BM_RenderPreview)->Arg(500)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchKeystroke)->Arg(500)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortClick)->Arg(500)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortOrder)
    ->ArgNames({"rows", "flip"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScrollStep)->Arg(500)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewMemory)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
