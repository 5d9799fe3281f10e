// The grid as a user sees it: states, search, sort, counts, and what survives a new preview.
#include "components/datagrid/data_grid.h"
#include "datagrid/grid_view.h"
#include "logic/shared_state.h"
#include "support/fake_dialogs.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace testing_support;
using Rows = std::vector<std::vector<std::string>>;

DataPreview table(std::vector<std::string> columns, Rows rows)
{
    DataPreview preview;
    preview.columns = std::move(columns);
    preview.rows = std::move(rows);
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

} // namespace
} // namespace vellora
