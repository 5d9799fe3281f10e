// The open and export flows end to end below the window: the grid's buttons, a dialog answered
// by the test, the real Python bridge and real files.
#include "app_state/shared_state.h"
#include "components/datagrid/data_grid.h"
#include "components/history/data_steps.h"
#include "datagrid/grid_view.h"
#include "python_engine/bridge.h"
#include "python_engine/table_steps.h"
#include "support/fake_dialogs.h"
#include "support/run_task.h"
#include "support/temporary_folder.h"
#include "support/test_executor.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vellora {
namespace {

using namespace testing_support;
using Rows = std::vector<std::vector<std::string>>;

const std::filesystem::path kFixtures = std::filesystem::path(VELLORA_SOURCE_DIR) / "tests" / "fixtures";

// Base of the flow tests: a mounted grid whose file dialogs are answered in advance. The preview
// is shared by the process, so it is emptied both before and after each test.
class GridFlows : public ::testing::Test {
protected:
    void SetUp() override
    {
        current_language().set("en");
        shared_preview().set(DataPreview{});
        // The fake is provided before the grid is mounted, so the component never runs with other
        // dialogs.
        ui.runtime().provide<platform::NativeDialogs>(dialogs);
        ui.mount(framework::component<DataGrid>());
    }
    void TearDown() override { shared_preview().set(DataPreview{}); }

    // The answer is queued before the click because the click runs the flow through: callers check
    // the table right after this returns. An empty answer stands for a cancelled dialog. The
    // button is found by its English text, which is why SetUp sets the language.
    void open(std::optional<std::filesystem::path> answer)
    {
        dialogs.answer_path(std::move(answer));
        ui.click(*ui.by_text("Open File", "button"));
    }

    // Members are destroyed in reverse order, so the dialogs outlive the page that uses them, and
    // folder, a reference into temporary, has to be declared after it.
    FakeDialogs dialogs;
    TestUi ui;
    TemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
};

TEST_F(GridFlows, OpeningAFileShowsItsTable)
{
    open(kFixtures / "people.csv");
    ASSERT_EQ(dialogs.requests.size(), 1u);
    const auto& request = dialogs.requests[0];
    EXPECT_EQ(request.kind, "open");
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].label, "Data");
    EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"csv", "xls", "xlsx"}));

    // The header's text includes its sort mark; ↕ alone means that the table is not sorted by this
    // column.
    EXPECT_EQ(header_texts(ui).at(1), "name↕");
    const auto rows = shown_rows(ui);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].at(1), "Zhang San");
    EXPECT_EQ(rows[0].at(2), "北京");
    EXPECT_EQ(error_banner(ui), "");
    EXPECT_EQ(footer(ui).second, "Ready");
}

TEST_F(GridFlows, TheOldTableStaysUnderTheLoadingBannerWhileAFileLoads)
{
    // A first table has to be on the page, or there would be nothing to keep while the second one
    // loads.
    open(kFixtures / "people_bom_semicolon.csv");
    const auto before = shown_rows(ui);
    ASSERT_FALSE(before.empty());

    // Look at every state the page is sent while the next file loads.
    std::vector<std::pair<std::string, Rows>> seen;
    // The callback writes to locals of this test, so it is taken off again as soon as the load is
    // done.
    ui.page().on_batch = [&] { seen.emplace_back(error_banner(ui), shown_rows(ui)); };
    open(kFixtures / "people.csv");
    ui.page().on_batch = nullptr;

    const auto loading =
        std::find_if(seen.begin(), seen.end(), [](const auto& state) { return state.first == "⚠️ Loading..."; });
    ASSERT_NE(loading, seen.end()) << "the loading banner was never shown";
    // This is the first state with the loading banner, and its rows are still those of the first
    // file.
    EXPECT_EQ(loading->second, before);
    EXPECT_EQ(seen.back().first, "");
    EXPECT_EQ(shown_rows(ui)[0].at(1), "Zhang San");
}

// A table in the engine, seen through the grid: its first rows at once, the others as they scroll
// into view, search and sort over every row, and counts of the whole table.
class WindowedGrid : public GridFlows {
protected:
    // The base mounts the grid first, then the view state left by other tests is cleared. The file
    // is closed before it is opened through the grid, so that all its rows are on disk.
    void SetUp() override
    {
        GridFlows::SetUp();
        search_text().set("");
        sort_column().set(std::nullopt);
        sort_ascending().set(true);
        const auto path = folder / "counted.csv";
        std::ofstream file(path);
        file << "n,word,half\n";
        // Odd numbers get a half: 4998 gives "2499" and 4999 gives "2499.5". The row after the
        // loop has an empty last cell, which the sort test needs as its missing value, and brings
        // the table to 5,001 rows.
        for (int n = 0; n < kRows; ++n)
            file << n << ",w" << n << "," << n / 2 << (n % 2 ? ".5" : "") << "\n";
        file << kRows << ",only_the_last_row,\n";
        file.close();
        open(path);
    }
    void TearDown() override
    {
        search_text().set("");
        sort_column().set(std::nullopt);
        GridFlows::TearDown();
    }
    static framework::Signal<std::string>& search_text() { return grid_search_text(); }
    static framework::Signal<std::optional<std::size_t>>& sort_column() { return grid_sort_column(); }
    static framework::Signal<bool>& sort_ascending() { return grid_sort_ascending(); }

    void measure_page() { measure_grid_page(ui); }
    void scroll_to(double top) { scroll_grid_to(ui, top); }
    void search(std::string text) { ui.type_text(*ui.with_class("h-8"), std::move(text)); }
    // Columns count from zero; at() throws when the table has fewer.
    void click_header(std::size_t column)
    {
        ui.click(*ui.find_all([](const framework::MountedNode& node) { return node.tag() == "th"; }).at(column));
    }
    // The first cell of every row in the page that holds data (not a row whose window is on its way).
    std::vector<std::string> first_cells()
    {
        std::vector<std::string> cells;
        for (const auto& row : shown_rows(ui))
            cells.push_back(row.at(0));
        return cells;
    }

    static constexpr int kRows = 5'000;
};

TEST_F(WindowedGrid, TheFirstRowsComeAtOnceAndTheCountsAreTheWholeTables)
{
    EXPECT_TRUE(shared_preview().peek().rows_in_engine);
    EXPECT_LE(shared_preview().peek().rows.size(), 200u) << "no copy of the whole table";
    EXPECT_EQ(first_cells().at(0), "0");
    EXPECT_EQ(footer(ui), (std::pair<std::string, std::string>{"5001 rows", "Ready"}));
}

TEST_F(WindowedGrid, ScrollingToTheEndShowsTheLastRowsAsTheEngineReadsThem)
{
    measure_page();
    // Rows are 40 px apart, so this is the height of all 5,001 rows, 200,040 px: past any position
    // that still has rows below the view.
    scroll_to(5'001 * 40.0);
    const auto rows = shown_rows(ui);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), (std::vector<std::string>{"5000", "only_the_last_row", ""}));
    EXPECT_EQ(rows[rows.size() - 2], (std::vector<std::string>{"4999", "w4999", "2499.5"}));
    const auto [above, below] = spacer_heights(ui);
    // 190,000 px are 4,750 rows of 40 px, so nearly the whole table is held by the spacer and not
    // by row elements.
    EXPECT_GT(above, 190'000) << "the scroll height stays that of every row";
}

// A jump far down the table waits for its rows and shows them in one change, in the row elements
// that were there: the page never shows blank rows first, and keeps every row element it had.
TEST_F(WindowedGrid, AJumpShowsItsRowsAtOnceInTheSameRowElements)
{
    measure_page();
    const auto elements_before = data_rows(ui);
    std::vector<Rows> sent;
    ui.page().on_batch = [&] { sent.push_back(shown_rows(ui)); };
    scroll_to(4'000 * 40.0);
    ui.page().on_batch = nullptr;

    ASSERT_FALSE(sent.empty());
    for (const auto& rows : sent) {
        // A no-break space is what a cell holds while its row has not arrived.
        for (const auto& row : rows)
            EXPECT_NE(row.at(0), "\u00a0") << "a blank row was shown while its window was on its way";
    }
    const auto cells = first_cells();
    EXPECT_NE(std::find(cells.begin(), cells.end(), "4000"), cells.end());
    // The window after the jump reaches further ahead (the scroll's lead): it holds more rows.
    const auto elements_after = data_rows(ui);
    // Only the old elements are looked up among the new ones, since the larger window may add
    // elements but must not replace any.
    for (const auto* element : elements_before)
        EXPECT_NE(std::find(elements_after.begin(), elements_after.end(), element), elements_after.end())
            << "a row element was built anew";
}

TEST_F(WindowedGrid, SearchAndSortSeeEveryRow)
{
    // The upper-case text finds the lower-case cell, in a row far beyond those first sent to the
    // page.
    search("ONLY_THE_LAST");
    EXPECT_EQ(first_cells(), (std::vector<std::string>{"5000"}));
    EXPECT_EQ(footer(ui).first, "1 / 5001 rows (Filtered)");

    search("");
    // The first click sorts ascending, the second descending.
    click_header(2);
    click_header(2);
    // Descending by value (2499.5 first, not the text "999.5"), the missing value last.
    EXPECT_EQ(shown_rows(ui).at(0), (std::vector<std::string>{"4999", "w4999", "2499.5"}));
    EXPECT_EQ(footer(ui).first, "5001 rows");
    measure_page();
    scroll_to(5'001 * 40.0);
    EXPECT_EQ(first_cells().back(), "5000");
}

// A view the engine cannot work out (here a cell whose text cannot be made) says why, and the view
// before it stays, search box included, instead of being asked for again and again.
TEST_F(WindowedGrid, AViewThatFailsSaysWhyAndKeepsTheViewBefore)
{
    // The bad cell is in the last of 300 rows. The first rows can be shown without its text, but a
    // search has to read every row and so meets it.
    const std::string code =
        "class Odd:\n"
        "    def __str__(self):\n"
        "        raise ValueError('no text for this cell')\n"
        "df = df.head(300).assign(odd=['fine'] * 299 + [Odd()])\n";
    const CodeRunOutcome run = run_to_completion(run_answer(code, new_code_run(), shown_table().change));
    ASSERT_TRUE(run.succeeded() && run.state) << run.text;
    show_table_state(*run.state);
    ui.settle();
    ASSERT_EQ(footer(ui).first, "300 rows");

    search("w1");
    // The box goes back to the text of the view that stayed, so it agrees with the unfiltered
    // count below.
    EXPECT_EQ(search_text().peek(), "");
    EXPECT_EQ(footer(ui).first, "300 rows");
    EXPECT_NE(ui.by_class("bg-red-50 text-red-700 p-2 text-xs border-b border-red-200"), nullptr);
}

TEST_F(WindowedGrid, UndoBringsBackTheViewTheUserLeftTheStepWith)
{
    // Matches are w49, w490 to w499 and w4900 to w4999: 1 + 10 + 100 = 111.
    search("w49");
    ASSERT_EQ(footer(ui).first, "111 / 5001 rows (Filtered)");
    open(kFixtures / "people.csv");
    // Clearing the search after the new file is open makes the undo restore "w49" itself;
    // otherwise the text could simply have stayed.
    search("");
    ASSERT_EQ(footer(ui).second, "Ready");
    run_to_completion(move_data(HistoryMove::undo));
    ui.settle();
    EXPECT_EQ(search_text().peek(), "w49");
    EXPECT_EQ(footer(ui).first, "111 / 5001 rows (Filtered)");
}

TEST_F(GridFlows, CancellingTheOpenDialogChangesNothing)
{
    open(kFixtures / "people.csv");
    const auto rows = shown_rows(ui);
    const auto batches = ui.page().batches.size();
    open(std::nullopt);
    EXPECT_EQ(shown_rows(ui), rows);
    EXPECT_EQ(error_banner(ui), "");
    EXPECT_EQ(ui.page().batches.size(), batches + 1) << "only the click's own acknowledgement";
}

TEST_F(GridFlows, AnUnreadableFileLeavesTheEmptyStateUnderItsError)
{
    // A good table comes first, to show that a failed load replaces it, unlike a cancelled dialog.
    open(kFixtures / "people.csv");
    open(kFixtures / "binary.csv");
    EXPECT_TRUE(shows_empty_state(ui));
    // rfind with position 0 matches only at the start, so the error's own wording stays free.
    EXPECT_EQ(error_banner(ui).rfind("⚠️ Call Error: ", 0), 0u) << error_banner(ui);
    EXPECT_EQ(footer(ui), (std::pair<std::string, std::string>{"0 rows", "Error"}));
    EXPECT_FALSE(ui.by_text("Export", "button"));
}

TEST_F(GridFlows, ExportWritesAFileThatLoadsBackWithTheSameCells)
{
    open(kFixtures / "people.xlsx");
    const auto shown = shown_rows(ui);
    ASSERT_FALSE(shown.empty());

    for (const char* name : {"exported.xlsx", "exported.csv"}) {
        const auto destination = folder / name;
        dialogs.answer_path(destination);
        ui.click(*ui.by_text("Export", "button"));
        // The requests also hold the open dialog and any earlier export, so the newest one is
        // taken.
        const auto& request = dialogs.requests.back();
        EXPECT_EQ(request.kind, "save");
        ASSERT_EQ(request.filters.size(), 2u);
        EXPECT_EQ(request.filters[0].label, "Excel");
        EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"xlsx"}));
        EXPECT_EQ(request.filters[1].label, "CSV");
        EXPECT_EQ(request.filters[1].extensions, (std::vector<std::string>{"csv"}));
        EXPECT_FALSE(request.proposed_name.empty());

        ASSERT_TRUE(std::filesystem::exists(destination)) << name;
        const auto* notice = ui.by_class("bg-green-50 text-green-700 p-2 text-xs border-b border-green-200");
        ASSERT_TRUE(notice) << "the user learns that the export worked";
        // The notice of the first export may still be there in the second round, so the file name
        // tells them apart.
        EXPECT_NE(notice->text_content().find(name), std::string::npos) << notice->text_content();

        // The file is loaded directly, not through the grid, so the shared preview still holds the
        // original to compare with.
        const DataPreview reloaded = blocking::load_data_file(destination.string());
        EXPECT_EQ(reloaded.rows, shared_preview().peek().rows) << name;
        EXPECT_EQ(reloaded.columns, shared_preview().peek().columns) << name;
    }
}

TEST_F(GridFlows, AFailedExportSaysSoAndTheNoticeGoesAway)
{
    open(kFixtures / "people.csv");
    // The parent folder does not exist, which makes the write fail.
    dialogs.answer_path(folder / "missing-folder" / "out.xlsx");
    ui.click(*ui.by_text("Export", "button"));
    const auto* notice = ui.by_class("bg-red-50 text-red-700 p-2 text-xs border-b border-red-200");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text_content().rfind("⚠️ Call Error: ", 0), 0u) << notice->text_content();

    // The test executor's clock is moved on, so the notice's time runs out without a real wait.
    executor().advance(std::chrono::seconds(10));
    ui.settle();
    EXPECT_FALSE(ui.by_class("bg-red-50 text-red-700 p-2 text-xs border-b border-red-200"));
    EXPECT_FALSE(shows_empty_state(ui)) << "the table is untouched";
}

TEST_F(GridFlows, CancellingTheSaveDialogWritesNothing)
{
    open(kFixtures / "people.csv");
    dialogs.answer_path(std::nullopt);
    ui.click(*ui.by_text("Export", "button"));
    // The plain fixture puts nothing in this folder itself, so any entry would come from the
    // export.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(ui.by_class("bg-green-50 text-green-700 p-2 text-xs border-b border-green-200"));
}

} // namespace
} // namespace vellora
