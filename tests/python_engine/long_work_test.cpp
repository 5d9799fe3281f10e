// Loads and exports with progress, against the real interpreter and bridge_helper: figures reach
// the LongWork, a cancel stops the work, and a cancelled work changes neither the data nor the
// export's target.
#include "python_test_support.h"

#include "python_engine/bridge.h"
#include "python_engine/long_work_report.h"
#include "python_engine/table_steps.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vellora {
namespace {

using testing_support::python_text;
using testing_support::run_python;
using testing_support::TemporaryFolder;

const std::string people_csv = std::string(VELLORA_SOURCE_DIR) + "/tests/fixtures/people.csv";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// text, not an exception.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class LongWorkBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        run_python("import importlib, bridge_helper\nimportlib.reload(bridge_helper)\n");
        // This table is what a cancelled work must leave in place, so the tests compare against it
        // later. If the load fails, the fatal check ends SetUp and GoogleTest skips the test body.
        people = blocking::load_data_file(people_csv);
        ASSERT_FALSE(people.error);
    }

    // A CSV of `rows` rows of three columns.
    std::string numbers_csv(const std::string& name, long rows) const
    {
        const auto path = (folder.path() / name).string();
        // Row n holds n, n / 2 and one of three words picked by n % 3, so row 4 is 4, 2.0, bb. The
        // id equals the row number, which lets a test tell from a cell which row it got.
        run_python("import numpy as np, pandas as pd\n"
                   "_n = np.arange(" +
            std::to_string(rows) +
            ")\n"
            "pd.DataFrame({'id': _n, 'half': _n / 2, 'word': np.array(['a', 'bb', '丙'])[_n % 3]}).to_csv(" +
            python_text(path) + ", index=False)\n");
        return path;
    }

    TemporaryFolder folder;
    DataPreview people;
};

TEST_F(LongWorkBridge, ReportRecordsFiguresAndRaisesOnceCancelled)
{
    auto work = std::make_shared<LongWork>();
    {
        // Python objects may be touched only while the lock is held. The references are declared
        // after it, so they are destroyed first and drop their counts before the lock is released.
        python_support::InterpreterLock lock;
        python_support::Reference report(new_long_work_report(work));
        ASSERT_TRUE(report);
        // The report is called as Python code would call it, with the amount done, the total and a
        // word for the unit. The word "unpacked" becomes Unit::unpacked_bytes.
        python_support::Reference outcome(PyObject_CallFunction(report.get(), "iis", 5, 10, "unpacked"));
        EXPECT_TRUE(outcome);
        // A check alone leaves the figures.
        outcome.reset(PyObject_CallFunction(report.get(), "iis", -1, -1, "unpacked"));
        EXPECT_TRUE(outcome);
    }
    EXPECT_EQ(work->progress(), (LongWork::Progress{5, 10, LongWork::Unit::unpacked_bytes}));
    EXPECT_DOUBLE_EQ(work->progress().fraction(), 0.5);
    work->cancel();
    python_support::InterpreterLock lock;
    python_support::Reference report(new_long_work_report(work));
    python_support::Reference outcome(PyObject_CallFunction(report.get(), "iis", 6, 10, "rows"));
    // Once the work is cancelled, the call returns null with KeyboardInterrupt set, which is what
    // unwinds the Python code that made it.
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(keyboard_interrupt_pending());
    // The exception has to be cleared before the thread goes on, or it would still be pending in
    // the next Python call.
    PyErr_Clear();
    // The refused call still recorded its figure, so progress is stored even when the cancel is
    // what the call reports.
    EXPECT_EQ(work->progress().done, 6U);
}

TEST_F(LongWorkBridge, ALoadWithProgressEndsAtTheFileSize)
{
    const auto path = numbers_csv("numbers.csv", 100'000);
    auto work = std::make_shared<LongWork>();
    const OpenOutcome outcome = blocking::open_table(path, std::nullopt, work);
    ASSERT_EQ(outcome.status, OpenOutcome::Status::loaded) << outcome.state.preview.error.value_or("");
    EXPECT_EQ(outcome.state.preview.columns, (std::vector<std::string>{"id", "half", "word"}));
    // The expected total is the size on disk, since a load counts the bytes read, not the rows.
    const auto size = std::filesystem::file_size(path);
    EXPECT_EQ(work->progress(), (LongWork::Progress{size, size, LongWork::Unit::read_bytes}));
}

// A load hands over the first screen's rows, counts the table whole, and marks its rows as living
// in the engine; the whole preview's JSON of the same table reads the same first rows.
TEST_F(LongWorkBridge, ALoadHandsOverItsFirstRowsAndCountsTheWholeTable)
{
    for (const long rows : {1'000L, 200L, 150L}) {
        SCOPED_TRACE("rows " + std::to_string(rows));
        const auto path = numbers_csv("numbers_" + std::to_string(rows) + ".csv", rows);
        const OpenOutcome outcome = blocking::open_table(path, std::nullopt, std::make_shared<LongWork>());
        ASSERT_EQ(outcome.status, OpenOutcome::Status::loaded) << outcome.state.preview.error.value_or("");
        // The template argument is spelled out because std::min needs both values to have one
        // type, and rows is a long.
        EXPECT_EQ(outcome.state.preview.rows.size(), std::min<std::size_t>(rows, first_screen_rows));
        EXPECT_TRUE(outcome.state.preview.rows_in_engine);
        EXPECT_EQ(outcome.state.preview.total_rows, static_cast<std::uint64_t>(rows));
        EXPECT_EQ(outcome.state.preview.view_shape.rows, static_cast<std::uint64_t>(rows));

        const DataPreview whole = blocking::fetch_current_preview();
        ASSERT_EQ(whole.rows.size(), static_cast<std::size_t>(rows));
        EXPECT_FALSE(whole.rows_in_engine);
        EXPECT_EQ(whole.columns, outcome.state.preview.columns);
        // A sample of the rows is enough. As 37 % 3 is 1, rows 0, 37 and 74 carry the three
        // different words in turn.
        for (std::size_t row = 0; row < outcome.state.preview.rows.size(); row += 37) {
            for (std::size_t column = 0; column < 3; ++column)
                EXPECT_EQ(outcome.state.preview.rows.cell(row, column), whole.rows.cell(row, column));
        }
        // A step of 37 can pass over the last row, so its id is checked separately. The
        // subtraction relies on the preview having at least one row.
        const std::size_t last = outcome.state.preview.rows.size() - 1;
        EXPECT_EQ(outcome.state.preview.rows.cell(last, 0), std::to_string(last));
    }
}

TEST_F(LongWorkBridge, ALoadCancelledBeforeItStartsOrWhileItReadsKeepsTheData)
{
    // The file is large so that the load is still reading when the cancel arrives from this
    // thread.
    const auto path = numbers_csv("large.csv", 1'500'000);
    auto early = std::make_shared<LongWork>();
    early->cancel();
    EXPECT_EQ(blocking::open_table(path, std::nullopt, early).status, OpenOutcome::Status::cancelled);

    auto work = std::make_shared<LongWork>();
    OpenOutcome outcome;
    std::thread loader([&] { outcome = blocking::open_table(path, std::nullopt, work); });
    // A figure above zero shows that the load has begun to read, which sets this case apart from
    // the early cancel above.
    while (work->progress().done == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    work->cancel();
    // The loader thread writes outcome through a reference, so it may be read only after the join.
    loader.join();
    EXPECT_EQ(outcome.status, OpenOutcome::Status::cancelled) << outcome.state.preview.error.value_or("");
    EXPECT_EQ(blocking::fetch_current_preview(), people);
    // A failure is not a cancel.
    EXPECT_EQ(blocking::open_table(path + ".missing", std::nullopt, std::make_shared<LongWork>()).status,
        OpenOutcome::Status::failed);
}

TEST_F(LongWorkBridge, ACancelledExportLeavesTheTargetAndNoOtherFile)
{
    const auto target = folder.path() / "out" / "result.xlsx";
    testing_support::write_file(target, "earlier");
    auto work = std::make_shared<LongWork>();
    work->cancel();
    EXPECT_EQ(blocking::save_data_file(target.string(), work),
        (ExportOutcome{ExportOutcome::Status::cancelled, std::string()}));
    EXPECT_EQ(file_text(target), "earlier");
    // A count of 1 means that the target is alone in its folder and no partly written file was
    // left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);

    auto saving = std::make_shared<LongWork>();
    const ExportOutcome saved = blocking::save_data_file(target.string(), saving);
    EXPECT_TRUE(saved.saved()) << saved.text;
    // The export counts rows, and the table is still the 3 rows of people.csv that SetUp loaded.
    EXPECT_EQ(saving->progress(), (LongWork::Progress{3, 3, LongWork::Unit::written_rows}));
}

TEST_F(LongWorkBridge, AWorkbookListsItsSheetsAndLoadsTheOneNamed)
{
    const auto path = (folder.path() / "book.xlsx").string();
    // The first sheet is the active one and has column a, the second has column b, and the third
    // is hidden. Column b in the result therefore proves that the named sheet was read and not the
    // active one.
    run_python(
        "import openpyxl\n"
        "_book = openpyxl.Workbook()\n"
        "_book.active.title = 'one'\n"
        "_book.active.append(['a'])\n"
        "_book.active.append([1])\n"
        "_two = _book.create_sheet('二')\n"
        "_two.append(['b'])\n"
        "_two.append([2])\n"
        "_book.create_sheet('three').sheet_state = 'hidden'\n"
        "_book.save(" +
        python_text(path) + ")\n");
    // The current table came from a CSV, so there are no sheets to list yet.
    EXPECT_EQ(blocking::fetch_current_table().sheets, WorkbookSheets{});
    auto outcome = blocking::open_table(path, std::string("二"), std::make_shared<LongWork>());
    ASSERT_EQ(outcome.status, OpenOutcome::Status::loaded);
    EXPECT_EQ(outcome.state.preview.columns, std::vector<std::string>{"b"});
    // The 1 is the zero-based index of the loaded sheet. Hidden sheets are listed too, with their
    // flag set.
    EXPECT_EQ(outcome.state.sheets, (WorkbookSheets{{{"one", false}, {"二", false}, {"three", true}}, 1, path}));
}

TEST(WorkbookSheetsJson, ReadsWhatTheHelperWritesAndNothingElse)
{
    EXPECT_EQ(read_workbook_sheets(R"({"sheets": [{"name": "a", "hidden": false}, {"name": "b", "hidden": true}],
        "current": 1, "path": "/data/book.xlsx"})"),
        (WorkbookSheets{{{"a", false}, {"b", true}}, 1, "/data/book.xlsx"}));
    // A path without sheets names no workbook.
    EXPECT_EQ(read_workbook_sheets(R"({"sheets": [], "current": -1, "path": "/data/table.csv"})"), WorkbookSheets{});
    // An index of 4 is out of range for a single sheet and becomes -1, while a missing hidden flag
    // reads as false. A sheet without a name, as in the next check, empties the whole result.
    EXPECT_EQ(
        read_workbook_sheets(R"({"sheets": [{"name": "a"}], "current": 4})"), (WorkbookSheets{{{"a", false}}, -1}));
    EXPECT_EQ(read_workbook_sheets(R"({"sheets": [{"hidden": true}]})"), WorkbookSheets{});
    EXPECT_EQ(read_workbook_sheets("not json"), WorkbookSheets{});
}

} // namespace
} // namespace vellora
