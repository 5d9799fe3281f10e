// The data grid's own costs, C++ side: rendering a preview, one search keystroke and one sort
// click — render + diff + patch encoding — with the size of the batch sent to the page
// ("patch_bytes"). What the page then spends laying the table out is measured end to end.
#include "components/datagrid/data_grid.h"
#include "framework/manual_executor.h"
#include "framework/ui_runtime.h"
#include "logic/shared_state.h"
#include "platform/native_dialogs.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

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
    for (std::size_t r = 0; r < rows; ++r) {
        preview.rows.push_back({std::to_string(r + 1), "Person " + std::to_string((r * 7919) % rows), cities[r % 7],
            std::to_string((r * 31) % 97), std::to_string((r * 13) % 1000) + ".5", "2024-0" + std::to_string(1 + r % 9) + "-1" + std::to_string(r % 10),
            "C" + std::to_string(100000 + r), std::to_string((r * 17) % 5000), statuses[r % 3], "note " + std::to_string(r % 50)});
    }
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
        // Ids of the search field and the header cells, as the page would report them.
        const auto& root = runtime.root();
        find(root);
    }
    void find(const framework::MountedNode& node)
    {
        if (node.tag() == "input")
            search_field = node.dom_id;
        if (node.tag() == "th")
            headers.push_back(node.dom_id);
        for (const auto& child : node.children)
            find(*child);
    }
    void event(const std::string& type, std::uint32_t id, const std::string& value = "")
    {
        const nlohmann::json message = {{"k", "ev"}, {"seq", ++seq}, {"type", type}, {"ids", {id}}, {"tid", id}, {"v", value}};
        page.deliver(message.dump());
    }

    framework::ManualExecutor executor;
    CountingPage page;
    NoDialogs dialogs;
    framework::UiRuntime runtime{page};
    std::uint32_t search_field = 0;
    std::vector<std::uint32_t> headers;
    std::uint64_t seq = 0;
};

void BM_RenderPreview(benchmark::State& state)
{
    for (auto _ : state) {
        Fixture fixture(static_cast<std::size_t>(state.range(0)));
        state.counters["patch_bytes"] = static_cast<double>(fixture.page.last_size);
    }
}

// One keystroke that narrows the table (to the rows of one city), then one that widens it again;
// only the narrowing one is timed.
void BM_SearchKeystroke(benchmark::State& state)
{
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        fixture.event("input", fixture.search_field, "paris");
        state.counters["patch_bytes"] = static_cast<double>(fixture.page.last_size);
        state.PauseTiming();
        fixture.event("input", fixture.search_field, "");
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

BENCHMARK(BM_RenderPreview)->Arg(500)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Arg(500)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortClick)->Arg(500)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
