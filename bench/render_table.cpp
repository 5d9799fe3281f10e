// Render + diff + patch encoding of a large table, the way the data grid will drive it: one flush
// after a one-cell change, after a filter that hides half the rows, and after a sort that moves
// every row. Reports the size of the batch sent to the page as "patch_bytes".
#include "framework/component.h"
#include "framework/manual_executor.h"
#include "framework/ui_runtime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace vellora::framework;

class CountingPage final : public PageTransport {
public:
    void send_to_page(std::string message) override { last_size = message.size(); }
    void set_receiver(Receiver) override {}
    std::size_t last_size = 0;
};

struct TableState {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::size_t> visible; // indices into rows, in display order
};

Signal<TableState>& table()
{
    static Signal<TableState> state;
    return state;
}

// Rows as a grid renders them: the table keeps a shared snapshot of its rows (rebuilt when the
// data changes), a row component takes its stripe, and a cells component compares its row's cells
// by content. A new table re-renders only rows whose cells changed; a sort or filter that only
// changes stripes rewrites one class per row and builds no cells.
using Rows = std::vector<std::vector<std::string>>;

struct CellsProps {
    std::shared_ptr<const Rows> rows;
    std::size_t row = 0;
    bool operator==(const CellsProps& other) const { return (*rows)[row] == (*other.rows)[other.row]; }
};

class RowCells : public ComponentWithProps<CellsProps> {
public:
    Node render() override
    {
        const auto& cells = (*props().rows)[props().row];
        std::vector<Node> tds;
        tds.reserve(cells.size());
        for (const auto& cell : cells)
            tds.push_back(
                el("td")
                    .cls("px-6 py-3 whitespace-nowrap text-slate-600 dark:text-slate-300 group-hover:text-slate-900")
                    .text(cell));
        return fragment(std::move(tds));
    }
};

struct RowProps {
    CellsProps cells;
    bool odd = false;
    bool operator==(const RowProps&) const = default;
};

class Row : public ComponentWithProps<RowProps> {
public:
    Node render() override
    {
        return el("tr")
            .cls(props().odd
                    ? Str("group hover:bg-blue-50/50 transition-colors duration-150 bg-slate-50/50 "
                          "dark:bg-slate-800/50")
                    : Str("group hover:bg-blue-50/50 transition-colors duration-150 bg-white dark:bg-slate-800"))
            .child(component<RowCells>(props().cells));
    }
};

class MemoTable : public Component {
public:
    Node render() override
    {
        const auto& state = table().get();
        if (!snapshot_ || version_ != table().version()) {
            snapshot_ = std::make_shared<const Rows>(state.rows);
            version_ = table().version();
        }
        std::vector<Node> rows;
        rows.reserve(state.visible.size());
        for (std::size_t i = 0; i < state.visible.size(); ++i) {
            const auto row = state.visible[i];
            rows.push_back(keyed_component<Row>(std::to_string(row), RowProps{CellsProps{snapshot_, row}, i % 2 == 1}));
        }
        return el("table").cls("min-w-full text-sm").child(el("tbody").children(std::move(rows)));
    }

private:
    std::shared_ptr<const Rows> snapshot_;
    std::uint64_t version_ = 0;
};

class Table : public Component {
public:
    Node render() override
    {
        const auto& state = table().get();
        std::vector<Node> rows;
        rows.reserve(state.visible.size());
        for (std::size_t i = 0; i < state.visible.size(); ++i) {
            const auto& cells = state.rows[state.visible[i]];
            std::vector<Node> tds;
            tds.reserve(cells.size());
            for (const auto& cell : cells)
                tds.push_back(
                    el("td")
                        .cls("px-6 py-3 whitespace-nowrap text-slate-600 dark:text-slate-300 group-hover:text-slate-900")
                        .text(cell));
            rows.push_back(
                el("tr")
                    .key(std::to_string(state.visible[i]))
                    .cls(i % 2
                            ? Str("group hover:bg-blue-50/50 transition-colors duration-150 bg-slate-50/50 dark:bg-slate-800/50")
                            : Str("group hover:bg-blue-50/50 transition-colors duration-150 bg-white dark:bg-slate-800"))
                    .children(std::move(tds)));
        }
        return el("table").cls("min-w-full text-sm").child(el("tbody").children(std::move(rows)));
    }
};

TableState make_table(std::size_t row_count)
{
    TableState state;
    for (std::size_t r = 0; r < row_count; ++r) {
        std::vector<std::string> cells;
        cells.reserve(10);
        for (int c = 0; c < 10; ++c)
            cells.push_back("cell " + std::to_string(r) + ":" + std::to_string(c));
        state.rows.push_back(std::move(cells));
    }
    state.visible.resize(row_count);
    std::iota(state.visible.begin(), state.visible.end(), 0);
    return state;
}

bool memoised_rows = false;

struct Fixture {
    explicit Fixture(std::size_t rows)
    {
        set_main_executor(&executor);
        table().set(make_table(rows));
        runtime.mount(memoised_rows ? component<MemoTable>() : component<Table>());
        runtime.receive(R"({"k":"ready"})");
    }
    ManualExecutor executor;
    CountingPage page;
    UiRuntime runtime{page};
};

void BM_InitialRender(benchmark::State& state)
{
    for (auto _ : state) {
        Fixture fixture(static_cast<std::size_t>(state.range(0)));
        state.counters["patch_bytes"] = static_cast<double>(fixture.page.last_size);
    }
}

void BM_OneCellChanged(benchmark::State& state)
{
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        table().update([&](TableState& t) { t.rows[17][3] = "changed " + std::to_string(++round); });
        fixture.runtime.flush();
    }
    state.counters["patch_bytes"] = static_cast<double>(fixture.page.last_size);
}

void BM_FilterHidesHalf(benchmark::State& state)
{
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    const auto all = table().peek().visible;
    std::vector<std::size_t> half;
    for (std::size_t i = 0; i < all.size(); i += 2)
        half.push_back(all[i]);
    for (auto _ : state) {
        table().update([&](TableState& t) { t.visible = half; });
        fixture.runtime.flush();
        state.counters["patch_bytes"] = static_cast<double>(fixture.page.last_size);
        state.PauseTiming();
        table().update([&](TableState& t) { t.visible = all; });
        fixture.runtime.flush();
        state.ResumeTiming();
    }
}

void BM_SortReversesAll(benchmark::State& state)
{
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        table().update([](TableState& t) { std::reverse(t.visible.begin(), t.visible.end()); });
        fixture.runtime.flush();
    }
    state.counters["patch_bytes"] = static_cast<double>(fixture.page.last_size);
}

// Each case runs twice: rows as plain elements (every render diffs every cell) and rows as
// memoised components (a render only touches rows that changed).
template <auto Case>
void with_rows(benchmark::State& state)
{
    memoised_rows = state.range(1) == 1;
    state.SetLabel(memoised_rows ? "row components" : "plain rows");
    Case(state);
}

#define TABLE_BENCHMARK(name)                                                                                          \
    BENCHMARK(with_rows<name>)->Name(#name)->ArgsProduct({{1000, 5000}, {0, 1}})->Unit(benchmark::kMillisecond)

TABLE_BENCHMARK(BM_InitialRender);
TABLE_BENCHMARK(BM_OneCellChanged);
TABLE_BENCHMARK(BM_FilterHidesHalf);
TABLE_BENCHMARK(BM_SortReversesAll);

} // namespace

BENCHMARK_MAIN();
