// The grid's view of the engine's table through the bridge, against the real interpreter: a view
// worked out over every row, windows of it, answers about a table or view that moved on dropped as
// stale, and a cancelled view that leaves the one before.
#include "python_test_support.h"

#include "python_engine/table_steps.h"
#include "python_engine/table_view.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace vellora {
namespace {

using testing_support::run_python;

class TableViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        run_python("import importlib, bridge_helper\nimportlib.reload(bridge_helper)\n");
        path = (temporary.path() / "numbers.csv").string();
        std::ofstream file(path);
        file << "n,word\n";
        for (int n = 0; n < 1'000; ++n)
            file << n << ",w" << n << "\n";
    }
    TableStamp open_numbers() const
    {
        const OpenOutcome opened = blocking::open_table(path, std::nullopt, std::make_shared<LongWork>());
        EXPECT_EQ(opened.status, OpenOutcome::Status::loaded);
        return opened.state.stamp;
    }
    static std::vector<std::string> first_cells(const ViewWindow& window)
    {
        std::vector<std::string> cells;
        for (std::size_t row = 0; row < window.rows.size(); ++row)
            cells.emplace_back(window.rows.cell(row, 0));
        return cells;
    }

    testing_support::TemporaryFolder temporary;
    std::string path;
};

TEST_F(TableViews, WindowsOfAViewAndOfOnesThatMovedOn)
{
    const TableStamp stamp = open_numbers();
    const ViewAnswer searched =
        blocking::set_table_view(stamp.change, TableView{"W99", std::nullopt, true}, std::make_shared<LongWork>());
    ASSERT_EQ(searched.status, ViewAnswer::Status::shown) << searched.error;
    EXPECT_EQ(searched.shape.rows, 11u); // w99 and w990 to w999
    EXPECT_EQ(searched.total_rows, 1'000u);

    const struct {
        const char* what;
        std::size_t first;
        std::size_t count;
        std::vector<std::string> cells;
    } cases[] = {
        {"the first rows", 0, 2, {"99", "990"}},
        {"past the end: the rows there are", 9, 5, {"998", "999"}},
        {"at the end", 11, 5, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const ViewWindow window =
            blocking::fetch_view_window(stamp.change, searched.shape.number, test.first, test.count);
        ASSERT_EQ(window.status, ViewWindow::Status::rows) << window.error;
        EXPECT_EQ(window.first, test.first);
        EXPECT_EQ(first_cells(window), test.cells);
    }

    // A sort replaces the view: a window asked for the search arrives stale, the sort's has rows.
    const ViewAnswer sorted =
        blocking::set_table_view(stamp.change, TableView{"", 0, false}, std::make_shared<LongWork>());
    ASSERT_EQ(sorted.status, ViewAnswer::Status::shown);
    EXPECT_EQ(blocking::fetch_view_window(stamp.change, searched.shape.number, 0, 2).status, ViewWindow::Status::stale);
    EXPECT_EQ(first_cells(blocking::fetch_view_window(stamp.change, sorted.shape.number, 0, 2)),
        (std::vector<std::string>{"999", "998"}));

    // Another table: the old one's view and windows are stale.
    const TableStamp newer = open_numbers();
    EXPECT_EQ(blocking::fetch_view_window(stamp.change, sorted.shape.number, 0, 2).status, ViewWindow::Status::stale);
    EXPECT_EQ(blocking::set_table_view(stamp.change, TableView{}, std::make_shared<LongWork>()).status,
        ViewAnswer::Status::stale);
    EXPECT_EQ(blocking::set_table_view(newer.change, TableView{}, std::make_shared<LongWork>()).status,
        ViewAnswer::Status::shown);
}

TEST_F(TableViews, ACancelledViewLeavesTheOneBefore)
{
    const TableStamp stamp = open_numbers();
    const ViewAnswer before =
        blocking::set_table_view(stamp.change, TableView{"w5", std::nullopt, true}, std::make_shared<LongWork>());
    ASSERT_EQ(before.status, ViewAnswer::Status::shown);
    auto cancelled = std::make_shared<LongWork>();
    cancelled->cancel();
    EXPECT_EQ(blocking::set_table_view(stamp.change, TableView{"w6", std::nullopt, true}, cancelled).status,
        ViewAnswer::Status::cancelled);
    const ViewWindow window = blocking::fetch_view_window(stamp.change, before.shape.number, 0, 1);
    ASSERT_EQ(window.status, ViewWindow::Status::rows);
    EXPECT_EQ(first_cells(window), (std::vector<std::string>{"5"}));
}

} // namespace
} // namespace vellora
