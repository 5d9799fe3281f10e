// The open and export flows end to end below the window: the grid's buttons, a dialog answered
// by the test, the real Python bridge and real files.
#include "app_state/shared_state.h"
#include "components/datagrid/data_grid.h"
#include "datagrid/grid_view.h"
#include "python_engine/bridge.h"
#include "support/fake_dialogs.h"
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

class GridFlows : public ::testing::Test {
protected:
    void SetUp() override
    {
        current_language().set("en");
        shared_preview().set(DataPreview{});
        ui.runtime().provide<platform::NativeDialogs>(dialogs);
        ui.mount(framework::component<DataGrid>());
    }
    void TearDown() override { shared_preview().set(DataPreview{}); }

    void open(std::optional<std::filesystem::path> answer)
    {
        dialogs.answer_path(std::move(answer));
        ui.click(*ui.by_text("Open File", "button"));
    }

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
    open(kFixtures / "people_bom_semicolon.csv");
    const auto before = shown_rows(ui);
    ASSERT_FALSE(before.empty());

    // Look at every state the page is sent while the next file loads.
    std::vector<std::pair<std::string, Rows>> seen;
    ui.page().on_batch = [&] { seen.emplace_back(error_banner(ui), shown_rows(ui)); };
    open(kFixtures / "people.csv");
    ui.page().on_batch = nullptr;

    const auto loading =
        std::find_if(seen.begin(), seen.end(), [](const auto& state) { return state.first == "⚠️ Loading..."; });
    ASSERT_NE(loading, seen.end()) << "the loading banner was never shown";
    EXPECT_EQ(loading->second, before);
    EXPECT_EQ(seen.back().first, "");
    EXPECT_EQ(shown_rows(ui)[0].at(1), "Zhang San");
}

// The first rows are shown at once; the rest is built once the page has painted them, or a moment
// later when the page paints nothing (a window not on screen).
TEST_F(GridFlows, ALargeFileShowsItsFirstRowsAtOnceAndThenAllOfThem)
{
    std::vector<std::filesystem::path> files;
    for (const int rows : {1'000, 1'200}) {
        files.push_back(folder / ("counted_" + std::to_string(rows) + ".csv"));
        std::ofstream file(files.back());
        file << "n,word\n";
        for (int n = 0; n < rows; ++n)
            file << n << ",w" << n << "\n";
    }
    const auto shows_first_rows_only = [&] {
        const DataPreview& preview = shared_preview().peek();
        EXPECT_TRUE(preview.rows_follow);
        EXPECT_LT(preview.rows.size(), 1'000u);
        EXPECT_EQ(footer(ui).first, "Loading...");
        EXPECT_EQ(shown_rows(ui).at(0), (std::vector<std::string>{"0", "w0"}));
    };
    const auto shows_all_rows = [&](std::size_t rows) {
        EXPECT_FALSE(shared_preview().peek().rows_follow);
        EXPECT_EQ(shared_preview().peek().rows.size(), rows);
        EXPECT_EQ(footer(ui), (std::pair<std::string, std::string>{std::to_string(rows) + " rows", "Ready"}));
    };

    open(files[0]);
    shows_first_rows_only();
    const auto* view = ui.by_class("flex-1 overflow-auto bg-slate-50 dark:bg-slate-900 p-4");
    ASSERT_NE(view, nullptr);
    ui.fire(*view, "painted");
    shows_all_rows(1'000);

    open(files[1]);
    shows_first_rows_only();
    executor().advance(std::chrono::seconds(1));
    ui.settle();
    shows_all_rows(1'200);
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
    open(kFixtures / "people.csv");
    open(kFixtures / "binary.csv");
    EXPECT_TRUE(shows_empty_state(ui));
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
        EXPECT_NE(notice->text_content().find(name), std::string::npos) << notice->text_content();

        const DataPreview reloaded = blocking::load_data_file(destination.string());
        EXPECT_EQ(reloaded.rows, shared_preview().peek().rows) << name;
        EXPECT_EQ(reloaded.columns, shared_preview().peek().columns) << name;
    }
}

TEST_F(GridFlows, AFailedExportSaysSoAndTheNoticeGoesAway)
{
    open(kFixtures / "people.csv");
    dialogs.answer_path(folder / "missing-folder" / "out.xlsx");
    ui.click(*ui.by_text("Export", "button"));
    const auto* notice = ui.by_class("bg-red-50 text-red-700 p-2 text-xs border-b border-red-200");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text_content().rfind("⚠️ Call Error: ", 0), 0u) << notice->text_content();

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
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(ui.by_class("bg-green-50 text-green-700 p-2 text-xs border-b border-green-200"));
}

} // namespace
} // namespace vellora
