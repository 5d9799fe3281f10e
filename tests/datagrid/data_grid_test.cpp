// The grid as a user sees it: states, search, sort, counts, and what survives a new preview.
#include "app_state/shared_state.h"
#include "components/datagrid/data_grid.h"
#include "datagrid/grid_view.h"
#include "support/fake_dialogs.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace vellora {
namespace {

using namespace testing_support;
using Rows = std::vector<std::vector<std::string>>;

DataPreview table(std::vector<std::string> columns, const Rows& rows)
{
    DataPreview preview;
    preview.columns = std::move(columns);
    preview.rows = rows;
    return preview;
}

class Grid : public ::testing::Test {
protected:
    void SetUp() override
    {
        current_language().set("en");
        shared_preview().set(DataPreview{});
        ui.runtime().provide<platform::NativeDialogs>(dialogs);
        ui.mount(framework::component<DataGrid>());
    }
    void TearDown() override { shared_preview().set(DataPreview{}); }

    void show(DataPreview preview)
    {
        shared_preview().set(std::move(preview));
        ui.settle();
    }
    void search(std::string text) { ui.type_text(*ui.with_class("h-8"), std::move(text)); }
    void click_header(std::size_t column)
    {
        const auto headers = ui.find_all([](const framework::MountedNode& node) { return node.tag() == "th"; });
        ui.click(*headers.at(column));
    }
    std::vector<std::string> column(std::size_t index)
    {
        std::vector<std::string> values;
        for (const auto& row : shown_rows(ui))
            values.push_back(row.at(index));
        return values;
    }

    FakeDialogs dialogs;
    TestUi ui;
};

TEST_F(Grid, StartsEmpty)
{
    EXPECT_TRUE(shows_empty_state(ui));
    EXPECT_TRUE(ui.by_text("No Data Loaded", "div"));
    EXPECT_TRUE(ui.by_text("Open a file to start analysis", "div"));
    EXPECT_FALSE(ui.by_text("Export", "button"));
    EXPECT_TRUE(ui.by_text("Open File", "button"));
    EXPECT_EQ(error_banner(ui), "");
    EXPECT_EQ(footer(ui), (std::pair<std::string, std::string>{"0 rows", "Ready"}));
}

TEST_F(Grid, ColumnsWithoutRows)
{
    show(table({"a", "b"}, {}));
    EXPECT_FALSE(shows_empty_state(ui));
    EXPECT_EQ(header_texts(ui), (std::vector<std::string>{"a↕", "b↕"}));
    EXPECT_TRUE(shown_rows(ui).empty());
    EXPECT_FALSE(no_match_cell(ui)) << "no rows at all is not a failed search";
    EXPECT_TRUE(ui.by_text("Export", "button"));
    EXPECT_EQ(footer(ui).first, "0 rows");
}

TEST_F(Grid, ErrorPreviewShowsBannerAndEmptyState)
{
    show(DataPreview::failure("Call Error: FileNotFoundError: no such file"));
    EXPECT_EQ(error_banner(ui), "⚠️ Call Error: FileNotFoundError: no such file");
    EXPECT_TRUE(shows_empty_state(ui));
    EXPECT_EQ(footer(ui), (std::pair<std::string, std::string>{"0 rows", "Error"}));
}

TEST_F(Grid, RowsAreStripedAndKeepExtraCells)
{
    show(table({"a", "b"}, {{"1", "2"}, {"3", "4", "5"}, {"6"}}));
    EXPECT_EQ(shown_rows(ui), (Rows{{"1", "2"}, {"3", "4", "5"}, {"6"}}));
    const auto* body = first_tag(ui, "tbody");
    const auto rows = element_children(*body);
    EXPECT_EQ(rows[0]->attribute("class")->view(),
        "group hover:bg-blue-50/50 dark:hover:bg-slate-700/50 transition-colors duration-150 bg-white dark:bg-slate-800");
    EXPECT_EQ(rows[1]->attribute("class")->view(),
        "group hover:bg-blue-50/50 dark:hover:bg-slate-700/50 transition-colors duration-150 bg-slate-50/50 dark:bg-slate-800/50");
    EXPECT_EQ(footer(ui), (std::pair<std::string, std::string>{"3 rows", "Ready"}));
}

TEST_F(Grid, SearchNarrowsRowsAndCounts)
{
    show(table({"name", "city"}, {{"Émile", "Paris"}, {"emile", "Lyon"}, {"Zoë", "Ørsted"}, {"Bob", "Oslo"}}));
    const struct {
        const char* search;
        Rows rows;
        std::string counts;
    } cases[] = {
        {"ÉMILE", {{"Émile", "Paris"}}, "1 / 4 rows (Filtered)"},
        {"O", {{"emile", "Lyon"}, {"Zoë", "Ørsted"}, {"Bob", "Oslo"}}, "3 / 4 rows (Filtered)"},
        {"ØRSTED", {{"Zoë", "Ørsted"}}, "1 / 4 rows (Filtered)"},
        {"name", {}, "0 / 4 rows (Filtered)"},
        {"", {{"Émile", "Paris"}, {"emile", "Lyon"}, {"Zoë", "Ørsted"}, {"Bob", "Oslo"}}, "4 rows"},
    };
    for (const auto& test : cases) {
        search(test.search);
        EXPECT_EQ(shown_rows(ui), test.rows) << test.search;
        EXPECT_EQ(footer(ui).first, test.counts) << test.search;
    }

    search("e");
    search("nothing");
    const auto* cell = no_match_cell(ui);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->attribute("colspan")->view(), "2");
    EXPECT_EQ(cell->text_content(), "No matching records found");
    EXPECT_EQ(cell->attribute("class")->view(), "px-6 py-8 text-center text-slate-400 italic");

    search("");
    EXPECT_FALSE(no_match_cell(ui));
    // The field shows what the grid holds.
    EXPECT_EQ(std::get<std::string>(ui.with_class("h-8")->property("value")->value), "");
}

TEST_F(Grid, HeaderClicksSortAscendingDescendingAndSwitchColumns)
{
    show(table({"n", "w"}, {{"10", "b"}, {"9", "B"}, {"100", "a"}}));
    click_header(0);
    EXPECT_EQ(column(0), (std::vector<std::string>{"9", "10", "100"}));
    EXPECT_EQ(header_texts(ui)[0], "n▲↕");
    click_header(0);
    EXPECT_EQ(column(0), (std::vector<std::string>{"100", "10", "9"}));
    EXPECT_EQ(header_texts(ui)[0], "n▼↕");
    click_header(0);
    EXPECT_EQ(column(0), (std::vector<std::string>{"9", "10", "100"}));
    click_header(1);
    EXPECT_EQ(column(1), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(header_texts(ui), (std::vector<std::string>{"n↕", "w▲↕"}));
}

TEST_F(Grid, SearchAndSortSurviveNewPreviews)
{
    show(table({"a", "b", "c", "d", "e"}, {{"1", "", "", "", "z"}, {"2", "", "", "", "y"}}));
    click_header(4);
    search("x");
    EXPECT_EQ(footer(ui).first, "0 / 2 rows (Filtered)");

    // A narrower table: the sort column no longer fits, rows come in preview order.
    show(table({"a", "b", "c"}, {{"3", "x", ""}, {"1", "x", ""}, {"2", "x", ""}}));
    EXPECT_EQ(column(0), (std::vector<std::string>{"3", "1", "2"}));
    for (const auto& header : header_texts(ui))
        EXPECT_EQ(header.find("▲"), std::string::npos) << header;

    // A wider one again is sorted by its fifth column, still searched for "x".
    show(table({"a", "b", "c", "d", "e"}, {{"1", "x", "", "", "9"}, {"2", "x", "", "", "10"}, {"3", "", "", "", "1"}}));
    EXPECT_EQ(column(0), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(footer(ui).first, "2 / 3 rows (Filtered)");
    EXPECT_EQ(std::get<std::string>(ui.with_class("h-8")->property("value")->value), "x");
}

// A one-column preview whose cells are "r0", "r1", ...
DataPreview numbered(std::size_t count, std::size_t columns = 1)
{
    DataPreview preview;
    for (std::size_t c = 0; c < columns; ++c)
        preview.columns.push_back("c" + std::to_string(c));
    Rows rows;
    for (std::size_t r = 0; r < count; ++r) {
        std::vector<std::string> row{"r" + std::to_string(r)};
        for (std::size_t c = 1; c < columns; ++c)
            row.push_back(std::to_string((r * 7919 + c) % 1000));
        rows.push_back(std::move(row));
    }
    preview.rows = rows;
    return preview;
}

// The grid with the page's geometry: rows 40 px apart, a view 400 px tall.
class ScrolledGrid : public Grid {
protected:
    void measure_page() { measure_grid_page(ui); }
    void scroll_to(double top) { scroll_grid_to(ui, top); }
    std::string first_shown() { return shown_rows(ui).at(0).at(0); }
    std::string last_shown() { return shown_rows(ui).back().at(0); }
};

TEST_F(ScrolledGrid, OnlyAWindowOfRowsIsInThePageAndItMovesWithTheScroll)
{
    show(numbered(1000));
    // Before the page has measured anything: the first rows, no spacers.
    EXPECT_EQ(shown_rows(ui).size(), 60u);
    EXPECT_EQ(spacer_heights(ui), (std::pair<int, int>{-1, -1}));

    // Once measured, the rows already in the page stay (they hold the view) and a spacer follows.
    measure_page();
    EXPECT_EQ(first_shown(), "r0");
    EXPECT_EQ(last_shown(), "r59");
    EXPECT_EQ(spacer_heights(ui), (std::pair<int, int>{-1, 940 * 40}));
    EXPECT_FALSE(ui.find(asks_to_be_measured)) << "a row is measured once";

    // Rows 100 to 109 are in view at 4,000 px, with 20 rows of margin either side; the window
    // also reaches as far ahead as the last scroll step went (at most 4,000 px: 100 rows). It
    // stays while the view keeps 5 of its rows on either side.
    const struct {
        double top;
        const char* first;
        const char* last;
        std::pair<int, int> spacers;
    } cases[] = {
        {4000, "r80", "r229", {80 * 40, 770 * 40}},   // a jump of 100 rows down: 100 more below
        {4020, "r80", "r229", {80 * 40, 770 * 40}},   // half a row further: the same rows
        {39600, "r970", "r999", {970 * 40, -1}},      // the bottom
        {38000, "r890", "r979", {890 * 40, 20 * 40}}, // 40 rows back up: 40 more above
        {0, "r0", "r29", {-1, 970 * 40}},
    };
    for (const auto& test : cases) {
        scroll_to(test.top);
        EXPECT_EQ(first_shown(), test.first) << test.top;
        EXPECT_EQ(last_shown(), test.last) << test.top;
        EXPECT_EQ(spacer_heights(ui), test.spacers) << test.top;
        EXPECT_EQ(footer(ui).first, "1000 rows");
    }

    // Scrolling down a row at a time, the rows stay until the view has fewer than 5 of them below
    // it besides the next step's row; then a new window follows the view.
    scroll_to(4000);
    for (int top = 4040; top <= 8560; top += 40) {
        scroll_to(top);
        ASSERT_EQ(first_shown(), "r80") << top;
        ASSERT_EQ(last_shown(), "r229") << top;
    }
    scroll_to(8600);
    EXPECT_EQ(first_shown(), "r195");
    EXPECT_EQ(last_shown(), "r245");
    EXPECT_EQ(spacer_heights(ui), (std::pair<int, int>{195 * 40, 754 * 40}));
}

TEST_F(ScrolledGrid, StripesAndTheNoMatchRowAreRightAtAnyScrollPosition)
{
    show(numbered(1000));
    measure_page();
    scroll_to(4020); // the window starts at row 80: an even place

    const std::string even =
        "group hover:bg-blue-50/50 dark:hover:bg-slate-700/50 transition-colors duration-150 bg-white dark:bg-slate-800";
    const std::string odd =
        "group hover:bg-blue-50/50 dark:hover:bg-slate-700/50 transition-colors duration-150 bg-slate-50/50 dark:bg-slate-800/50";
    auto rows = data_rows(ui);
    ASSERT_EQ(first_shown(), "r80");
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i]->attribute("class")->view(), (i % 2 == 0 ? even : odd)) << i;

    // Sorted descending (byte order), row 80 of the order is "r926": still striped by its place.
    click_header(0);
    click_header(0);
    EXPECT_EQ(first_shown(), "r926");
    rows = data_rows(ui);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i]->attribute("class")->view(), (i % 2 == 0 ? even : odd)) << i;

    // A search narrows the list below the scroll position: the window follows to its end at once.
    search("r99");
    EXPECT_EQ(shown_rows(ui).size(), 11u);
    EXPECT_EQ(first_shown(), "r999");
    EXPECT_EQ(spacer_heights(ui), (std::pair<int, int>{-1, -1}));
    EXPECT_EQ(data_rows(ui)[1]->attribute("class")->view(), odd);

    search("nothing");
    EXPECT_TRUE(no_match_cell(ui));
    EXPECT_TRUE(shown_rows(ui).empty());
    EXPECT_EQ(spacer_heights(ui), (std::pair<int, int>{-1, -1}));
    EXPECT_EQ(footer(ui).first, "0 / 1000 rows (Filtered)");
}

TEST_F(ScrolledGrid, ASearchOrASortResetsNothingElse)
{
    show(numbered(1000));
    measure_page();
    scroll_to(4000);
    click_header(0);
    EXPECT_EQ(first_shown(), "r170") << "the sort keeps the scroll position (byte order: r0, r1, r10, r100, ...)";

    search("r1");
    EXPECT_EQ(header_texts(ui)[0], "c0▲↕") << "the search keeps the sort";
    EXPECT_EQ(footer(ui).first, "111 / 1000 rows (Filtered)");
    EXPECT_EQ(first_shown(), "r171") << "the window clamps to the narrower list's end";

    click_header(0);
    EXPECT_EQ(std::get<std::string>(ui.with_class("h-8")->property("value")->value), "r1")
        << "the sort keeps the search";
    EXPECT_EQ(footer(ui).first, "111 / 1000 rows (Filtered)");
    EXPECT_EQ(header_texts(ui)[0], "c0▼↕");
    EXPECT_FALSE(ui.find(asks_to_be_measured)) << "the row height stays measured";

    search("");
    scroll_to(0);
    EXPECT_EQ(first_shown(), "r999") << "still sorted descending";
    EXPECT_EQ(footer(ui).first, "1000 rows");
}

TEST_F(Grid, FooterCountsWithAndWithoutALargerTable)
{
    const struct {
        std::optional<std::uint64_t> total;
        const char* search;
        std::string english;
        std::string chinese;
    } cases[] = {
        {std::nullopt, "", "3 rows", "3 行"},
        {3, "", "3 rows", "3 行"},
        {3, "r1", "1 / 3 rows (Filtered)", "1 / 3 行 (已过滤)"},
        {1000000, "", "3 of 1000000 rows (first rows shown)", "共 1000000 行，显示前 3 行"},
        {1000000, "r1", "1 / 3 of 1000000 rows (Filtered, first rows shown)",
            "1 / 3 行 (已过滤)，共 1000000 行，显示前 3 行"},
        {1000000, "none", "0 / 3 of 1000000 rows (Filtered, first rows shown)",
            "0 / 3 行 (已过滤)，共 1000000 行，显示前 3 行"},
    };
    for (const auto& test : cases) {
        auto preview = numbered(3);
        preview.total_rows = test.total;
        show(std::move(preview));
        search(test.search);
        EXPECT_EQ(footer(ui).first, test.english) << test.english;
        current_language().set("zh");
        ui.settle();
        EXPECT_EQ(footer(ui).first, test.chinese) << test.english;
        current_language().set("en");
        ui.settle();
    }
}

EventDetails typed(std::string value)
{
    EventDetails details;
    details.value = std::move(value);
    return details;
}

// 3,000 rows × 10 columns are ordered on the pool: the grid answers at once and shows only the
// newest request's result.
TEST_F(Grid, LargePreviewsAreOrderedOnThePoolAndOnlyTheNewestResultShows)
{
    show(numbered(3000, 10));
    std::vector<std::string> counts_shown;
    ui.page().on_batch = [&] { counts_shown.push_back(footer(ui).first); };
    const auto* field = ui.with_class("h-8");
    ui.send(*field, "input", typed("r1"));
    ui.send(*field, "input", typed("r12"));
    ui.send(*field, "input", typed("r123"));
    // Until a result is there the rows stay as they were.
    EXPECT_EQ(footer(ui).first, "3000 rows");
    ui.settle();
    EXPECT_EQ(shown_rows(ui).size(), 11u);
    EXPECT_EQ(footer(ui).first, "11 / 3000 rows (Filtered)");
    EXPECT_EQ(column(0).front(), "r123");
    // The results for "r1" (1,111 rows) and "r12" (111 rows) never reached the page.
    EXPECT_EQ(std::count_if(counts_shown.begin(), counts_shown.end(),
                  [](const std::string& counts) { return counts != "3000 rows"; }),
        1)
        << ::testing::PrintToString(counts_shown);
    ui.page().on_batch = nullptr;

    // A sort click on the pool, then the search cleared before it is done: the newest state wins.
    click_header(1);
    EXPECT_EQ(header_texts(ui)[1], "c1▲↕");
    ui.send(*ui.with_class("h-8"), "input", typed(""));
    ui.settle();
    EXPECT_EQ(footer(ui).first, "3000 rows");
    const auto sorted = column(1);
    EXPECT_EQ(sorted.front(), "0");
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return std::stod(a) < std::stod(b);
    }));

    // A new preview while a search is under way: the old result is not applied to the new rows.
    ui.send(*ui.with_class("h-8"), "input", typed("r2999"));
    shared_preview().set(numbered(2500, 10));
    ui.settle();
    EXPECT_EQ(footer(ui).first, "0 / 2500 rows (Filtered)");
    EXPECT_TRUE(no_match_cell(ui));
}

// A sort keeps the row elements in the page and rewrites only the texts of the cells that changed;
// flipping the direction of a large table's sort column needs no pool: the rows change in the
// same batch as the indicator.
TEST_F(ScrolledGrid, ASortRewritesCellTextsInTheRowsAlreadyInThePage)
{
    show(numbered(3000, 10));
    measure_page();
    const auto row_ids = [&] {
        std::vector<std::uint32_t> ids;
        for (const auto* row : data_rows(ui))
            ids.push_back(row->dom_id);
        return ids;
    };
    const auto before = row_ids();

    click_header(1); // on the pool: the indicator first, then the rows
    ui.settle();
    EXPECT_EQ(header_texts(ui)[1], "c1▲↕");
    EXPECT_EQ(column(1).front(), "0");
    // The window of a new order is placed afresh (here smaller: the view holds 10 rows); the rows
    // at the places it keeps are the same elements.
    const auto sorted = row_ids();
    ASSERT_LE(sorted.size(), before.size());
    EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), before.begin()));

    const std::size_t batches = ui.page().batches.size();
    const auto* header = ui.find_all([](const framework::MountedNode& node) { return node.tag() == "th"; }).at(1);
    ui.send(*header, "click");
    EXPECT_EQ(ui.page().batches.size(), batches + 1) << "one batch answers the click";
    EXPECT_EQ(header_texts(ui)[1], "c1▼↕");
    const auto descending = column(1);
    EXPECT_EQ(descending.front(), "999");
    EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend(), [](const std::string& a, const std::string& b) {
        return std::stod(a) < std::stod(b);
    }));
    EXPECT_EQ(row_ids(), sorted);
    for (const auto& op : ui.last_ops())
        EXPECT_EQ(op.at(0), "t") << op.dump();

    // And back: the ascending order shown before comes back in the click's own batch.
    const auto ascending = [&] {
        ui.send(*header, "click");
        return column(1);
    }();
    EXPECT_EQ(ui.page().batches.size(), batches + 2);
    EXPECT_EQ(header_texts(ui)[1], "c1▲↕");
    EXPECT_EQ(ascending.front(), "0");
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end(), [](const std::string& a, const std::string& b) {
        return std::stod(a) < std::stod(b);
    }));
    EXPECT_EQ(row_ids(), sorted);
}

TEST_F(Grid, TextsFollowTheInterfaceLanguage)
{
    show(table({"a"}, {{"1"}}));
    current_language().set("zh");
    ui.settle();
    EXPECT_TRUE(ui.by_text("打开文件", "button"));
    EXPECT_TRUE(ui.by_text("导出结果", "button"));
    EXPECT_EQ(footer(ui), (std::pair<std::string, std::string>{"1 行", "就绪"}));
    current_language().set("en");
    ui.settle();
}

TEST_F(Grid, FooterSaysHowManyColumnsThePreviewLeftOut)
{
    DataPreview wide = table({"a", "b"}, {{"1", "2"}});
    wide.total_columns = 10000;
    show(wide);
    EXPECT_EQ(footer(ui).first, "1 rows · 9998 more columns");
    search("zzz");
    EXPECT_EQ(footer(ui).first, "0 / 1 rows (Filtered) · 9998 more columns");
    search("");
    wide.total_columns = 2; // a count that leaves nothing out says nothing
    show(wide);
    EXPECT_EQ(footer(ui).first, "1 rows");
}

// The page holds a window of rows, so the columns take their widths from every row of the preview
// (in character widths, East Asian ones double); scrolling the widest cell in changes nothing.
TEST_F(ScrolledGrid, ColumnsAreAsWideAsTheirWidestCellFromTheStart)
{
    const auto widths = [&] {
        std::vector<std::string> styles;
        for (const auto* th : ui.find_all([](const framework::MountedNode& node) { return node.tag() == "th"; })) {
            const auto* style = th->attribute("style");
            styles.push_back(style ? std::string(*style) : std::string());
        }
        return styles;
    };
    Rows rows;
    for (int r = 0; r < 1000; ++r)
        rows.push_back({"r" + std::to_string(r), "x"});
    rows[900] = {"a much longer first cell", "北京市"};
    show(table({"name", "city"}, rows));
    measure_page();
    const std::vector<std::string> expected = {"min-width: calc(24ch + 3rem)", "min-width: calc(6ch + 3rem)"};
    EXPECT_EQ(widths(), expected);
    scroll_to(900 * 40);
    EXPECT_EQ(first_shown(), "r880");
    EXPECT_EQ(shown_rows(ui).at(20).at(0), "a much longer first cell");
    EXPECT_EQ(widths(), expected);

    show(table({"name", "city"}, {{"r0", "x"}}));
    EXPECT_EQ(widths(), (std::vector<std::string>{"min-width: calc(2ch + 3rem)", "min-width: calc(1ch + 3rem)"}));
}

} // namespace
} // namespace vellora
