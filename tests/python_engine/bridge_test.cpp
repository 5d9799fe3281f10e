// The bridge operations against the real interpreter and the real bridge_helper with pandas, and
// against small stand-in modules for the outcomes a correct helper never produces.
#include "python_test_support.h"

#include "framework/task.h"
#include "python_engine/bridge.h"
#include "python_engine/data_preview_json.h"
#include "python_engine/table_steps.h"
#include "support/preview_table.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vellora {
namespace {

using testing_support::HiddenHelper;
using testing_support::python_text;
using testing_support::python_value;
using testing_support::run_python;
using testing_support::run_to_completion;
using testing_support::StandInHelper;
using testing_support::TemporaryFolder;

// Plain concatenation, with no check that the file exists, which the bad-file cases rely on:
// `fixture("missing.csv")` names a file that is not there, and `fixture("")` gives the fixtures
// folder itself with its trailing slash.
std::string fixture(const std::string& name) { return std::string(VELLORA_SOURCE_DIR) + "/tests/fixtures/" + name; }

const std::vector<std::string> people_columns = {"id", "name", "city", "visits", "score", "joined"};
// Cells are the texts a preview shows, not the values pandas holds. The blank in `visits` makes
// pandas read that column as floats, yet the whole numbers must still show as "3" and "7".
// Likewise `score` shows 92 without a fraction beside 88.5.
const std::vector<std::vector<std::string>> people_rows = {
    {"1", "Zhang San", "北京", "3", "88.5", "2024-01-15"},
    {"2", "José Núñez", "Zürich", "", "92", "2023-11-02"},
    {"3", "李四", "上海", "7", "79.25", "2024-03-01"},
};
// Built from the two vectors above, so it must stay below them: globals of one source file are
// initialised in the order they are defined. The third field is the error and the last the total
// row count, here 3.
const DataPreview people{people_columns, people_rows, std::nullopt, std::nullopt, people_rows.size()};

// The loaded table's preview as the helper's JSON form gives it, read back: what the column form
// must equal.
DataPreview json_preview_of_current_table()
{
    // `python_value` takes an expression, so the module is reached through `__import__` rather
    // than an import statement. If the text cannot be parsed, the expectation below records a
    // failure showing the JSON and the caller gets an empty preview, instead of `std::get`
    // throwing.
    const std::string json = python_value("__import__('bridge_helper').get_current_preview()");
    auto read = read_data_preview(json);
    EXPECT_TRUE(std::holds_alternative<DataPreview>(read)) << json;
    return std::holds_alternative<DataPreview>(read) ? std::get<DataPreview>(std::move(read)) : DataPreview{};
}

// Base of the tests here. The table lives in the Python module and outlasts a single test, so
// isolation depends on reloading the module before each one. The reload re-runs the package's own
// top-level code but not that of its submodules, so a test that patches a submodule has to undo
// the patch itself.
class Bridge : public ::testing::Test {
protected:
    // Every test starts with nothing loaded.
    void SetUp() override { run_python("import importlib, bridge_helper\nimportlib.reload(bridge_helper)\n"); }

    // A finished operation's pool thread still reports to the main executor just after handing
    // back its result; the test must not end (and take the executor with it) before it has.
    void TearDown() override { testing_support::executor().run_until_idle(); }
};

// --- the real module -----------------------------------------------------------------------------

struct FixtureCase {
    const char* file;
    DataPreview expected;
    // googletest picks this up when it prints a parameter. Without it a failing case would be
    // shown as a dump of the struct's bytes.
    friend void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.file; }
};

class LoadFixture : public Bridge, public ::testing::WithParamInterface<FixtureCase> {};

// The load's return value and a separate fetch are both compared, because a load could return the
// right preview and still not store the table for later operations.
TEST_P(LoadFixture, ShowsTheFileAndKeepsItAsCurrentData)
{
    EXPECT_EQ(run_to_completion(load_data_file(fixture(GetParam().file))), GetParam().expected);
    EXPECT_EQ(run_to_completion(fetch_current_preview()), GetParam().expected);
}

// The first four files hold the same table in different encodings, separators and workbook
// formats, so they share one expected preview. The GB18030 file has its own table, whose amounts
// mix whole and fractional numbers: 8 and 100 must show without a decimal point beside 12.5.
INSTANTIATE_TEST_SUITE_P(Files, LoadFixture,
    ::testing::Values(FixtureCase{"people.csv", people}, FixtureCase{"people_bom_semicolon.csv", people},
        FixtureCase{"people.xlsx", people}, FixtureCase{"people.xls", people},
        FixtureCase{"people_gb18030.csv",
            DataPreview{{"编号", "姓名", "城市", "金额"},
                {{"1", "张三", "北京", "12.5"}, {"2", "李四", "上海", "8"}, {"3", "王五", "广州", "100"},
                    {"4", "赵六", "深圳", "42.75"}},
                std::nullopt, std::nullopt, 4}}),
    [](const auto& info) {
        // googletest accepts only letters, digits and underscores in a test name, and names must
        // be unique within the suite. "people.xlsx" becomes "people_xlsx" and "people.xls" becomes
        // "people_xls", so keeping the extension is what tells them apart. The cast matters
        // because `isalnum` is undefined for negative `char` values.
        std::string name = info.param.file;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Having no table is not an error: the fetched preview has no error text, and the suggested name
// falls back to the same default that the failure cases further down expect.
TEST_F(Bridge, NothingLoadedGivesTheEmptyPreviewAndTheDefaultName)
{
    EXPECT_EQ(run_to_completion(fetch_current_preview()), DataPreview{});
    EXPECT_EQ(run_to_completion(fetch_suggested_filename()), "data_result.xlsx");
}

// The helper's compiled .xlsx module sits beside its package folder, so the program's own
// interpreter finds it and workbooks skip openpyxl.
TEST_F(Bridge, WorkbooksOpenThroughTheNativeReader)
{
    // Compares the folder holding the compiled module with the parent of the package folder. For
    // `/m/xlsx_native.so` and `/m/bridge_helper`, both sides are `/m`.
    EXPECT_EQ(python_value("__import__('os').path.dirname(__import__('xlsx_native').__file__) == "
                           "__import__('os').path.dirname(__import__('bridge_helper').__path__[0])"),
        "True");
    // Calls the helper's internal reader directly, since an ordinary load shows the same cells
    // whichever reader was used. A result other than None means the native one handled the
    // workbook.
    EXPECT_EQ(python_value("__import__('bridge_helper')._read_xlsx_natively(" + python_text(fixture("people.xlsx")) +
                  ", 'people.xlsx') is not None"),
        "True");
}

// The filter keeps one row: 3 is not above 3, the blank is NaN and compares false, and 7 passes.
// The second statement then adds a seventh column by joining "上海" and "市". The suggested name
// still comes from the loaded file, not from the script.
TEST_F(Bridge, CodeChangesTheDataAndThePreviewReadsItBack)
{
    run_to_completion(load_data_file(fixture("people.csv")));
    const CodeRunOutcome run =
        run_to_completion(run_python_code("df = df[df['visits'] > 3]\ndf['城市'] = df['city'] + '市'"));
    EXPECT_EQ(run, (CodeRunOutcome{CodeRunOutcome::Status::succeeded, "Script finished: 1 rows × 7 columns"}));

    auto expected_columns = people_columns;
    expected_columns.emplace_back("城市");
    auto expected_row = people_rows[2];
    expected_row.push_back("上海市");
    EXPECT_EQ(run_to_completion(fetch_current_preview()),
        (DataPreview{expected_columns, {expected_row}, std::nullopt, std::nullopt, 1}));
    EXPECT_EQ(run_to_completion(fetch_suggested_filename()), "people_result.xlsx");
}

// A run of chat code on the table current now.
CodeRunOutcome answer_run(const std::string& code)
{
    // The stamp is read again before each run because an earlier answer may have changed the
    // table. `run_answer` takes it as the change its code is based on, so a stamp saved at the
    // start of a test would be out of date after a changing run.
    const std::uint64_t base = run_to_completion(fetch_current_table()).stamp.change;
    return run_to_completion(run_answer(code, new_code_run(), base));
}

// Three runs on one loaded table: a number, a chart together with a table, and an assignment to
// `df`. The first two must leave the current preview equal to `before`. Order matters, as the last
// run cuts the table to one row.
TEST_F(Bridge, AnAnswerRunHandsBackItsValueAndChartsAndKeepsTheData)
{
    run_to_completion(load_data_file(fixture("people.csv")));
    const DataPreview before = run_to_completion(fetch_current_preview());

    // Three rows times 1000 gives 3000, large enough to show that the answer's text groups
    // thousands: "3,000".
    const CodeRunOutcome counted = answer_run("result = len(df) * 1000");
    ASSERT_TRUE(counted.succeeded()) << counted.text;
    ASSERT_TRUE(counted.answer);
    EXPECT_FALSE(counted.answer->data_changed);
    // A new table state accompanies an answer only when the data changed, so its absence here goes
    // together with the false `data_changed`.
    EXPECT_FALSE(counted.state);
    ASSERT_TRUE(counted.answer->value);
    EXPECT_EQ(counted.answer->value->kind, AnswerValue::Kind::number);
    EXPECT_EQ(counted.answer->value->text, "3,000");
    EXPECT_EQ(run_to_completion(fetch_current_preview()), before);

    // The script neither shows nor saves the figure, yet one chart must come back as SVG. It also
    // sets `result`, which checks that a chart and a value can arrive in the same answer.
    const CodeRunOutcome drawn =
        answer_run("import matplotlib.pyplot as plt\nplt.plot([1, 2])\nresult = df[['city']].head(2)");
    ASSERT_TRUE(drawn.answer);
    ASSERT_EQ(drawn.answer->charts.size(), 1u);
    EXPECT_NE(drawn.answer->charts[0].svg.find("<svg"), std::string::npos);
    EXPECT_EQ(drawn.answer->value->kind, AnswerValue::Kind::table);
    EXPECT_EQ(drawn.answer->value->columns, (std::vector<std::string>{"city"}));
    EXPECT_EQ(drawn.answer->value->rows, (std::vector<std::vector<std::string>>{{"北京"}, {"Zürich"}}));
    EXPECT_EQ(run_to_completion(fetch_current_preview()), before);

    // Assigning df is a change, and it says so.
    const CodeRunOutcome changed = answer_run("df = df.head(1)");
    ASSERT_TRUE(changed.answer);
    EXPECT_TRUE(changed.answer->data_changed);
    ASSERT_TRUE(changed.state);
    EXPECT_EQ(changed.state->preview.rows.size(), 1u);
    // The state handed back with the answer must describe the table that is now current, so a
    // caller can display it without fetching again.
    EXPECT_EQ(testing_support::preview_table(run_to_completion(fetch_current_preview())),
        testing_support::preview_table(changed.state->preview));
}

// A run whose change the program cannot read changes nothing: the new table is never made current
// without a preview to show for it.
TEST_F(Bridge, ARunWhoseAnswerCannotBeReadChangesNothing)
{
    run_to_completion(load_data_file(fixture("people.csv")));
    // Serves two purposes: its stamp is the base for the run, and the whole state is compared at
    // the end to show that nothing moved.
    const TableState before = run_to_completion(fetch_current_table());
    // Replaces the helper's preview function with one whose outline is `{}`. That is valid JSON
    // without the required columns, so the script itself succeeds and the failure arises only when
    // the program reads the preview.
    run_python(
        "import bridge_helper\n"
        "_real_preview_columns = bridge_helper.changes.preview_columns\n"
        "bridge_helper.changes.preview_columns = lambda frame, rows=None: ('{}', 0, [])\n");
    const CodeRunOutcome run = run_to_completion(run_answer("df = df.head(1)", new_code_run(), before.stamp.change));
    // Undone before the checks and before the next fetch, which needs the real function. The saved
    // name is still there because both `run_python` calls share one namespace. The reload in
    // `SetUp` would not repair this, since it does not re-run the `changes` submodule.
    run_python("bridge_helper.changes.preview_columns = _real_preview_columns\n");
    EXPECT_EQ(run.status, CodeRunOutcome::Status::failed) << run.text;
    EXPECT_TRUE(run.text.starts_with("Result Error: Parse Error: ")) << run.text;
    EXPECT_EQ(run_to_completion(fetch_current_table()), before);
}

// The parameter is the file extension without its dot, used both in the target path and in the
// expected message.
class SaveAndLoadAgain : public Bridge, public ::testing::WithParamInterface<const char*> {};

// Starts from an .xls file so that neither target format is also the source. The added column
// holds a date with a time of day, such as 2024-01-15 06:00, beside the blank and the mixed
// numbers already in the table; all of them must show the same text after the round trip.
TEST_P(SaveAndLoadAgain, GivesTheSameCells)
{
    TemporaryFolder folder;
    run_to_completion(load_data_file(fixture("people.xls")));
    run_to_completion(run_python_code("df['when'] = pd.to_datetime(df['joined']) + pd.Timedelta(hours=6)"));
    const DataPreview before = run_to_completion(fetch_current_preview());
    // The script's outcome is not checked above, so this confirms that the column was added: six
    // from the file plus one. Without it, a failed script would leave the date and time out of the
    // round trip unnoticed.
    ASSERT_EQ(before.columns.size(), 7u);

    const std::string target = folder / (std::string("out.") + GetParam());
    // The message gives the file name without its folder, although the full path was passed in.
    EXPECT_EQ(run_to_completion(save_data_file(target)),
        (ExportOutcome{ExportOutcome::Status::saved, std::string("Saved 3 rows to out.") + GetParam()}));
    // Loading replaces the current table with the saved copy, so the suggested name below now
    // follows "out". It ends in .xlsx even when the file just loaded was a .csv.
    EXPECT_EQ(run_to_completion(load_data_file(target)), before);
    EXPECT_EQ(run_to_completion(fetch_suggested_filename()), "out_result.xlsx");
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveAndLoadAgain, ::testing::Values("xlsx", "csv"));

TEST_F(Bridge, PathsThatAreNotUtf8StillOpen)
{
    TemporaryFolder folder;
    // The byte 0xE9 followed by a dot is not valid UTF-8, so the path has to reach the file system
    // byte for byte and cannot pass through a strict text conversion.
    const std::string target = folder / "caf\xe9.csv"; // Latin-1 bytes in a Linux file name
    std::filesystem::copy_file(fixture("people.csv"), target);
    EXPECT_EQ(run_to_completion(load_data_file(target)), people);
    // A suggested name must be valid text, so the undecodable byte shows as U+FFFD, written here
    // as its three UTF-8 bytes. The underscore also ends the last hex escape; a hex digit in its
    // place would be read as part of it.
    EXPECT_EQ(run_to_completion(fetch_suggested_filename()), "caf\xef\xbf\xbd_result.xlsx");
}

// `error` is the complete expected text, prefix included, so a change of wording in the helper or
// in pandas shows up here.
struct BadFileCase {
    const char* name;
    std::string path;
    std::string error;
    friend void PrintTo(const BadFileCase& c, std::ostream* out) { *out << c.name; }
};

class LoadBadFile : public Bridge, public ::testing::WithParamInterface<BadFileCase> {};

// A good file is loaded first, so that there is something to lose. After the failed load both the
// table and the suggested name must still be those of people.csv.
TEST_P(LoadBadFile, GivesAnErrorPreviewAndKeepsTheData)
{
    run_to_completion(load_data_file(fixture("people.csv")));
    EXPECT_EQ(run_to_completion(load_data_file(GetParam().path)), DataPreview::failure(GetParam().error));
    EXPECT_EQ(run_to_completion(fetch_current_preview()), people);
    EXPECT_EQ(run_to_completion(fetch_suggested_filename()), "people_result.xlsx");
}

// "Call Error" marks an exception raised inside the helper's function. The helper's own messages
// name just the file, while those from the operating system quote the whole path, which is why the
// last two cases build their text from `fixture`. The folder case keeps its trailing slash in the
// message.
INSTANTIATE_TEST_SUITE_P(Files, LoadBadFile,
    ::testing::Values(BadFileCase{"empty", fixture("empty.csv"), "Call Error: ValueError: 'empty.csv' is empty"},
        BadFileCase{"binary", fixture("binary.csv"), "Call Error: ValueError: 'binary.csv' is not a text file"},
        BadFileCase{"corrupt_workbook", fixture("corrupt.xlsx"),
            "Call Error: ValueError: 'corrupt.xlsx' could not be read as an Excel workbook: KeyError: "
            "\"There is no item named '[Content_Types].xml' in the archive\""},
        BadFileCase{"ragged", fixture("ragged.csv"),
            "Call Error: ParserError: 'ragged.csv' could not be read as CSV: Error tokenizing data. C error: "
            "Expected 3 fields in line 3, saw 4"},
        BadFileCase{"missing", fixture("missing.csv"),
            "Call Error: FileNotFoundError: [Errno 2] No such file or directory: '" + fixture("missing.csv") + "'"},
        BadFileCase{
            "folder", fixture(""), "Call Error: IsADirectoryError: [Errno 21] Is a directory: '" + fixture("") + "'"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailingCodeCase {
    const char* name;
    std::string code;
    std::string outcome;
    // Failure is the default, so a case has to state its status only when it differs.
    // `never_assigns` does: it runs without error but has no effect.
    CodeRunOutcome::Status status = CodeRunOutcome::Status::failed;
    friend void PrintTo(const FailingCodeCase& c, std::ostream* out) { *out << c.name; }
};

class RunBadCode : public Bridge, public ::testing::WithParamInterface<FailingCodeCase> {};

// Both the outcome and the table are checked, because a script can report its error correctly and
// still leave partial edits behind.
TEST_P(RunBadCode, ReportsItAndKeepsTheData)
{
    run_to_completion(load_data_file(fixture("people.csv")));
    EXPECT_EQ(
        run_to_completion(run_python_code(GetParam().code)), (CodeRunOutcome{GetParam().status, GetParam().outcome}));
    EXPECT_EQ(run_to_completion(fetch_current_preview()), people);
}

// The first case edits `df` in place before raising, so keeping the old data takes more than
// ignoring an unfinished assignment. `SystemExit` and `KeyboardInterrupt` do not derive from
// Python's `Exception`, so a handler for that class alone would miss them. In `not_utf8` the C++
// string holds a raw 0xFF byte after the five characters `x = '`, hence position 5.
INSTANTIATE_TEST_SUITE_P(Code, RunBadCode,
    ::testing::Values(
        FailingCodeCase{"raises_after_changes",
            "df['id'] = 0\ndf.drop(columns=['name'], inplace=True)\nraise ValueError('boom')",
            "Call Error: ValueError: boom"},
        FailingCodeCase{"missing_column", "df = df[df['nope'] > 1]", "Call Error: KeyError: 'nope'"},
        FailingCodeCase{"syntax", "df = (", "Call Error: SyntaxError: '(' was never closed (<script>, line 1)"},
        FailingCodeCase{"removes_df", "del df",
            "Call Error: NameError: The script removed `df` and left no DataFrame in `result`; the data "
            "was not changed"},
        FailingCodeCase{"df_not_a_table", "df = 5",
            "Call Error: TypeError: The script left `df` as int, not a DataFrame; the data was not changed"},
        // Neither ends the process: the bridge never lets Python print and exit.
        FailingCodeCase{"system_exit", "import sys\nsys.exit(3)", "Call Error: SystemExit: 3"},
        FailingCodeCase{"keyboard_interrupt", "raise KeyboardInterrupt", "Call Error: KeyboardInterrupt: "},
        FailingCodeCase{"never_assigns", "df.sort_values('score')",
            "Script finished; the data did not change (assign the new table to `df` or `result`)",
            CodeRunOutcome::Status::succeeded},
        FailingCodeCase{"not_utf8", "x = '\xff'",
            "Call Error: UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 5: invalid "
            "start byte"}),
    [](const auto& info) { return std::string(info.param.name); });

// Separates two outcomes: a save is refused when the request itself cannot be met (no data, or an
// unsupported ending), and failed when writing goes wrong. The no-data check has to come before
// the load, as nothing later in the test unloads the table.
TEST_F(Bridge, SaveRefusalsAndFailuresAreCallErrors)
{
    using Status = ExportOutcome::Status;
    TemporaryFolder folder;
    EXPECT_EQ(run_to_completion(save_data_file(folder / "out.xlsx")),
        (ExportOutcome{Status::refused, "Call Error: ValueError: There is no data to save; open a file first"}));
    run_to_completion(load_data_file(fixture("people.csv")));
    EXPECT_EQ(run_to_completion(save_data_file(folder / "out.txt")),
        (ExportOutcome{Status::refused,
            "Call Error: ValueError: Cannot save as '.txt': choose a file name ending in .xlsx or .csv"}));
    EXPECT_EQ(run_to_completion(save_data_file(folder / "missing/out.csv")),
        (ExportOutcome{Status::failed,
            "Call Error: FileNotFoundError: [Errno 2] No such file or directory: cannot write in the folder '" +
                (folder / "missing") + "'"}));
    // None of the three attempts may leave anything behind, neither a partial or temporary file
    // nor a newly created "missing" folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(Bridge, TwoOperationsStartedTogetherBothFinishAndTheModuleFolderIsListedOnce)
{
    // Declared outside the block so that they outlive the scope whose tasks write to them through
    // pointers.
    DataPreview loaded;
    std::string name;
    int finished = 0;
    {
        framework::TaskScope scope;
        // The lambda receives pointers as arguments rather than capturing. A coroutine copies its
        // parameters into its own frame, but captures stay in the lambda object, which is a
        // temporary destroyed at the end of this statement while the task may still be suspended.
        scope.spawn([](DataPreview* out, int* done) -> framework::Task<void> {
            *out = co_await load_data_file(fixture("people.csv"));
            ++*done;
        }(&loaded, &finished));
        scope.spawn([](std::string* out, int* done) -> framework::Task<void> {
            *out = co_await fetch_suggested_filename();
            ++*done;
        }(&name, &finished));
        // Neither task is awaited directly; running the executor here lets both finish while the
        // scope is still alive.
        testing_support::executor().run_until([&] { return finished == 2; });
    }
    ASSERT_EQ(finished, 2);
    EXPECT_EQ(loaded, people);
    // The two ran at once, so the name may come from before or after the load.
    EXPECT_TRUE(name == "people_result.xlsx" || name == "data_result.xlsx") << name;
    // Both operations need the helper's folder on Python's search path and may set it up at the
    // same moment. A count of one shows that the second did not add it again.
    EXPECT_EQ(
        python_value("__import__('sys').path.count(" + python_text(testing_support::module_directory()) + ")"), "1");
}

// --- stand-in modules: every failure row of each operation ---------------------------------------

enum class Operation { load, fetch_preview, run_code, suggest_name, save };

// The operation's result as text: a preview must be an error preview, whose text is returned.
std::string outcome_of(Operation operation)
{
    // An error preview must hold no columns and no rows. If the error itself is absent, the
    // placeholder text is returned, which matches no expected outcome and so makes the comparison
    // fail readably.
    const auto error_text = [](const DataPreview& preview) {
        EXPECT_TRUE(preview.columns.empty() && preview.rows.empty());
        return preview.error.value_or("<no error>");
    };
    switch (operation) {
    case Operation::load:
        return error_text(run_to_completion(load_data_file("/data/table.csv")));
    case Operation::fetch_preview:
        return error_text(run_to_completion(fetch_current_preview()));
    case Operation::run_code: {
        // Every stand-in row of this operation is a failure, and must say so in its status too.
        const CodeRunOutcome run = run_to_completion(run_python_code("x = 1"));
        EXPECT_FALSE(run.succeeded()) << run.text;
        return run.text;
    }
    // This operation returns a bare name and has no way to report an error, so each of its failure
    // rows expects the default name instead.
    case Operation::suggest_name:
        return run_to_completion(fetch_suggested_filename());
    case Operation::save: {
        const ExportOutcome saved = run_to_completion(save_data_file("/data/out.xlsx"));
        EXPECT_FALSE(saved.saved()) << saved.text;
        return saved.text;
    }
    }
    // Reached by no named operation, since each case above returns; it gives the function a value
    // on every path.
    return {};
}

struct OutcomeCase {
    const char* name;
    std::string stand_in; // module source; empty: the module cannot be found at all
    Operation operation;
    std::string outcome;
    friend void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }
};

class Outcome : public Bridge, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcome, MatchesTheContract)
{
    // The object that hides or replaces the helper must stay alive while the operation runs. The
    // two have different types, so each branch repeats the check inside its own scope.
    if (GetParam().stand_in.empty()) {
        HiddenHelper hidden;
        EXPECT_EQ(outcome_of(GetParam().operation), GetParam().outcome);
    } else {
        StandInHelper stand_in(GetParam().stand_in);
        EXPECT_EQ(outcome_of(GetParam().operation), GetParam().outcome);
    }
}

// Shared by the four operations that report a missing module. They differ in the prefix: running
// code says "Execution Error", the others "Import Error".
const std::string not_found = "ModuleNotFoundError: No module named 'bridge_helper'";
// Raises while the module body runs, so the module is found but its import fails. This must be
// told apart from a module that is not there.
const std::string broken_import = "raise RuntimeError('half installed')\n";
// Each function raises a different exception type. The three-argument form used for the file
// errors makes Python compose the text itself, as "[Errno 2] No such file or directory: '<path>'",
// which shows that the path argument arrived intact.
const std::string all_raise =
    "def load_and_preview(path):\n    raise FileNotFoundError(2, 'No such file or directory', path)\n"
    "def get_current_preview():\n    raise MemoryError('no room')\n"
    "def execute_script(code):\n    raise ValueError('bad code')\n"
    "def get_suggested_filename():\n    raise RuntimeError('no name')\n"
    "def save_current_data(path):\n    raise PermissionError(13, 'Permission denied', path)\n";
// Imports without error but defines no operation. For a fetch, the error names
// `get_current_preview`, not the column function: the column form is optional, and its absence
// leads to the JSON one.
const std::string none_defined = "value = 1\n";
// Here the calls succeed and the conversion of what they return fails. That has its own prefixes:
// "Extract Error" for previews and "Result Error" for running code and saving. The save case
// expects that prefix alone, without the exception's text.
const std::string wrong_types =
    "def load_and_preview(path):\n    return None\n"
    "def get_current_preview():\n    return {'columns': [], 'rows': []}\n"
    "def execute_script(code):\n    return 5\n"
    "def get_suggested_filename():\n    return None\n"
    "def save_current_data(path):\n    return 42\n";
const std::string unencodable =
    "def load_and_preview(path):\n    return '\\ud800'\n"
    "def execute_script(code):\n    return 'ok \\udcff'\n"
    "def get_suggested_filename():\n    return '\\udcff.xlsx'\n";
// Covers exceptions that are hard to describe: one whose `__str__` raises, which gets a
// placeholder; one in a nested class, reported by its qualified name; and one whose message cannot
// be encoded, where the surrogate appears as an escape instead of losing the message.
const std::string odd_exceptions =
    "class Unprintable(Exception):\n    def __str__(self):\n        raise RuntimeError('no')\n"
    "class Outer:\n    class Problem(Exception):\n        pass\n"
    "def load_and_preview(path):\n    raise Unprintable()\n"
    "def execute_script(code):\n    raise Outer.Problem('nested')\n"
    "def save_current_data(path):\n    raise OSError('disk on fire \\udcff')\n";
// Both texts are well-formed JSON of the wrong shape, and the expected columns count characters
// from 1. The number 1 is character 30 of the first text. The missing `rows` is noticed at the
// closing brace of the second, character 18.
const std::string invalid_json =
    "def load_and_preview(path):\n    return '{\"columns\": [\"a\"], \"rows\": [[1, 2]]}'\n"
    "def get_current_preview():\n    return '{\"columns\": [\"a\"]}'\n";
const std::string not_json = "def load_and_preview(path):\n    return 'Loaded!'\n";
// Previews handed over as columns, of the wrong shape: every one is named, none is shown.
std::string column_previews(const std::string& returned)
{
    // `returned` is Python source for an expression, pasted in unquoted. The module defines
    // nothing else, so only a fetch makes sense with it.
    return "def get_current_preview_columns():\n    return " + returned + "\n";
}

// The column cases break one rule each. A list of three is not accepted as the triple; it must be
// a tuple. `bytes(8)` is a single 8-byte value where two rows were announced, and `bytes(3)` is no
// whole number of values. Messages count columns from 1, so the bad cell in the second of two
// columns is reported as column 2.
INSTANTIATE_TEST_SUITE_P(Helper, Outcome,
    ::testing::Values(OutcomeCase{"missing_load", "", Operation::load, "Import Error: " + not_found},
        OutcomeCase{"missing_fetch", "", Operation::fetch_preview, "Import Error: " + not_found},
        OutcomeCase{"missing_run", "", Operation::run_code, "Execution Error: " + not_found},
        OutcomeCase{"missing_name", "", Operation::suggest_name, "data_result.xlsx"},
        OutcomeCase{"missing_save", "", Operation::save, "Import Error: " + not_found},
        OutcomeCase{"import_raises_load", broken_import, Operation::load, "Import Error: RuntimeError: half installed"},
        OutcomeCase{
            "import_raises_run", broken_import, Operation::run_code, "Execution Error: RuntimeError: half installed"},
        OutcomeCase{"import_raises_name", broken_import, Operation::suggest_name, "data_result.xlsx"},
        OutcomeCase{"raises_load", all_raise, Operation::load,
            "Call Error: FileNotFoundError: [Errno 2] No such file or directory: '/data/table.csv'"},
        OutcomeCase{"raises_fetch", all_raise, Operation::fetch_preview, "Call Error: MemoryError: no room"},
        OutcomeCase{"raises_run", all_raise, Operation::run_code, "Call Error: ValueError: bad code"},
        OutcomeCase{"raises_name", all_raise, Operation::suggest_name, "data_result.xlsx"},
        OutcomeCase{"raises_save", all_raise, Operation::save,
            "Call Error: PermissionError: [Errno 13] Permission denied: '/data/out.xlsx'"},
        OutcomeCase{"absent_function_load", none_defined, Operation::load,
            "Call Error: AttributeError: module 'bridge_helper' has no attribute 'load_and_preview'"},
        OutcomeCase{"absent_function_fetch", none_defined, Operation::fetch_preview,
            "Call Error: AttributeError: module 'bridge_helper' has no attribute 'get_current_preview'"},
        OutcomeCase{"absent_function_name", none_defined, Operation::suggest_name, "data_result.xlsx"},
        OutcomeCase{"none_from_load", wrong_types, Operation::load,
            "Extract Error: TypeError: 'NoneType' object cannot be converted to 'str'"},
        OutcomeCase{"dict_from_fetch", wrong_types, Operation::fetch_preview,
            "Extract Error: TypeError: 'dict' object cannot be converted to 'str'"},
        OutcomeCase{"number_from_run", wrong_types, Operation::run_code,
            "Result Error: TypeError: 'int' object cannot be converted to 'str'"},
        OutcomeCase{"none_from_name", wrong_types, Operation::suggest_name, "data_result.xlsx"},
        OutcomeCase{"number_from_save", wrong_types, Operation::save, "Result Error"},
        OutcomeCase{"surrogate_from_load", unencodable, Operation::load,
            "Extract Error: UnicodeEncodeError: 'utf-8' codec can't encode character '\\ud800' in position 0: "
            "surrogates not allowed"},
        OutcomeCase{"surrogate_from_run", unencodable, Operation::run_code,
            "Result Error: UnicodeEncodeError: 'utf-8' codec can't encode character '\\udcff' in position 3: "
            "surrogates not allowed"},
        OutcomeCase{"surrogate_from_name", unencodable, Operation::suggest_name, "data_result.xlsx"},
        OutcomeCase{"str_of_exception_raises", odd_exceptions, Operation::load,
            "Call Error: Unprintable: <exception str() failed>"},
        OutcomeCase{"nested_exception_class", odd_exceptions, Operation::run_code, "Call Error: Outer.Problem: nested"},
        OutcomeCase{
            "unencodable_exception_text", odd_exceptions, Operation::save, "Call Error: OSError: disk on fire \\udcff"},
        OutcomeCase{"numbers_in_rows", invalid_json, Operation::load,
            "Parse Error: invalid type: integer `1`, expected a string at line 1 column 30"},
        OutcomeCase{"rows_missing", invalid_json, Operation::fetch_preview,
            "Parse Error: missing field `rows` at line 1 column 18"},
        OutcomeCase{"not_json", not_json, Operation::load,
            "Parse Error: syntax error while parsing value - invalid literal; last read: 'L' at line 1 column 1"},
        OutcomeCase{"columns_not_a_triple", column_previews("['{}', 0, []]"), Operation::fetch_preview,
            "Parse Error: the preview is not an (outline, row count, columns) triple"},
        OutcomeCase{"columns_outline_without_columns", column_previews("('{\"rows\": []}', 0, [])"),
            Operation::fetch_preview, "Parse Error: missing field `columns` at line 1 column 12"},
        OutcomeCase{"columns_fewer_than_named", column_previews("('{\"columns\": [\"a\", \"b\"], \"rows\": []}', 0, [])"),
            Operation::fetch_preview, "Parse Error: the preview names 2 columns and holds 0"},
        OutcomeCase{"columns_short_column",
            column_previews("('{\"columns\": [\"a\"], \"rows\": []}', 2, [('int', bytes(8))])"),
            Operation::fetch_preview, "Parse Error: column 1 holds 1 cells for 2 rows"},
        OutcomeCase{"columns_unknown_kind",
            column_previews("('{\"columns\": [\"a\"], \"rows\": []}', 0, [('date', [])])"), Operation::fetch_preview,
            "Parse Error: column 1 has an unknown kind"},
        OutcomeCase{"columns_odd_bytes",
            column_previews("('{\"columns\": [\"a\"], \"rows\": []}', 0, [('float', bytes(3))])"),
            Operation::fetch_preview, "Parse Error: column 1 holds no 8-byte values"},
        OutcomeCase{"columns_number_as_text",
            column_previews("('{\"columns\": [\"a\", \"b\"], \"rows\": []}', 1, [('text', ['x']), ('text', [1])])"),
            Operation::fetch_preview, "Parse Error: a cell of column 2 is not a text"}),
    [](const auto& info) { return std::string(info.param.name); });

// Parsing does not tidy up: rows shorter or longer than the column list stay as they are, a total
// of 9 may exceed the two rows present, and an error text can accompany data. A total that is not
// given stays unset rather than being counted from the rows.
TEST_F(Bridge, ParsedPreviewsComeBackAsTheModuleMadeThem)
{
    StandInHelper stand_in(
        "def load_and_preview(path):\n"
        "    return '{\"columns\": [\"a\", \"b\"], \"rows\": [[\"1\"], [\"2\", \"3\", \"4\"]], \"total_rows\": 9}'\n"
        "def get_current_preview():\n"
        "    return '{\"columns\": [\"a\"], \"rows\": [[\"x\"]], \"error\": \"Showing part of the data\"}'\n");
    EXPECT_EQ(run_to_completion(load_data_file("/any.csv")),
        (DataPreview{{"a", "b"}, {{"1"}, {"2", "3", "4"}}, std::nullopt, std::nullopt, 9}));
    EXPECT_EQ(run_to_completion(fetch_current_preview()),
        (DataPreview{{"a"}, {{"x"}}, "Showing part of the data", std::nullopt, std::nullopt}));
}

// Numbers travel as their bytes and get their texts on this side; lone surrogates become "?".
TEST_F(Bridge, ColumnPreviewsAreReadByKind)
{
    // The outline's own `rows` are empty because the cells travel in the third element. The `=` in
    // the pack formats gives native byte order with 8-byte values and no padding. The row count 2
    // is what the columns hold, while `total_rows` 5 describes the larger table.
    StandInHelper stand_in(
        "import struct\n"
        "def get_current_preview_columns():\n"
        "    outline = '{\"columns\": [\"i\", \"f\", \"w\", \"s\"], \"rows\": [], \"total_rows\": 5}'\n"
        "    return (outline, 2, [\n"
        "        ('int', struct.pack('=2q', -7, 2**63 - 1)),\n"
        "        ('float', struct.pack('=2d', 0.1 + 0.2, float('nan'))),\n"
        "        ('whole', struct.pack('=2d', float('nan'), -3.0)),\n"
        "        ('text', ['\\ud800x', '名字'])])\n");
    // Cells arrive by column and are compared by row. The float sum 0.30000000000000004 shows as
    // "0.3", NaN as an empty cell, and the whole-number float -3.0 as "-3"; the largest 64-bit
    // integer keeps all its digits.
    EXPECT_EQ(run_to_completion(fetch_current_preview()),
        (DataPreview{{"i", "f", "w", "s"}, {{"-7", "0.3", "", "?x"}, {"9223372036854775807", "", "-3", "名字"}},
            std::nullopt, std::nullopt, 5}));
}

// The program reads previews as columns; the JSON text the module also offers must describe the
// very same preview, whatever the column kinds.
TEST_F(Bridge, ColumnPreviewsEqualTheJsonPreview)
{
    // Gives the script a current table to replace; none of its contents survive into the
    // comparison.
    run_to_completion(load_data_file(fixture("people.csv")));
    // Each column aims at a different way of making text: narrow and unsigned integers, including
    // 2**64 - 1, which does not fit a signed 64-bit value, floats with special values, booleans,
    // nullable integers, dates with a gap, and text that is missing, unencodable or very long. The
    // text column is made the index, so that the index is covered as well.
    const CodeRunOutcome run = run_to_completion(run_python_code(
        "import numpy as np\n"
        "df = pd.DataFrame({\n"
        "    'i': np.array([1, -2, 2**62, 0], dtype='int64'),\n"
        "    'u8': np.array([1, 2, 3, 255], dtype='uint8'),\n"
        "    'u64': np.array([2**64 - 1, 0, 1, 2], dtype='uint64'),\n"
        "    'f': [0.1 + 0.2, -0.0, 1e16, float('nan')],\n"
        "    'f32': np.array([0.1, 2.5, -1e-7, 3], dtype='float32'),\n"
        "    'w': [1.0, np.nan, -3.0, 2.0**52],\n"
        "    'huge': [1.5e300, 5e-324, float('inf'), -float('inf')],\n"
        "    'mixed': [1.2345678901234567e-7, 123456789012345678.0, 100.0, 0.5],\n"
        "    'b': [True, False, True, False],\n"
        "    'n': pd.array([1, None, 3, 4], dtype='Int64'),\n"
        "    's': ['x', None, 'ü\\ud800', 'y' * 2500],\n"
        "    't': pd.to_datetime(['2024-01-01', None, '2024-01-02 03:04:05', '2024-01-03']),\n"
        "}).set_index('s')\n"));
    ASSERT_TRUE(run.succeeded()) << run.text;

    const DataPreview columns = run_to_completion(fetch_current_preview());
    ASSERT_EQ(columns.error, std::nullopt);
    ASSERT_EQ(columns.rows.size(), 4u);
    // Fixed expectations, because comparing the two forms alone would pass if both were wrong in
    // the same way. The index `s` comes first, so column 4 is `f` and column 1 is `i`: 0.1 + 0.2
    // shows as "0.3", and the fourth value of `i` is "0".
    EXPECT_EQ(columns.rows.cell(0, 4), "0.3");
    EXPECT_EQ(columns.rows.cell(3, 1), "0");
    EXPECT_EQ(columns, json_preview_of_current_table());
}

// Decimals as files hold them, values of full precision, and the edges of the ranges where the
// texts change form: each shows as the JSON preview writes it.
TEST_F(Bridge, FloatTextsOfColumnPreviewsEqualTheJsonPreview)
{
    run_to_completion(load_data_file(fixture("people.csv")));
    // The fixed seed makes the random values the same on each run, so a mismatch can be
    // reproduced. Scales run from 1e-12 to 1e19. The edges include neighbours around 1e15 and
    // 1e-4, the smallest normal double with the value just below it, and the largest double; the
    // `full` column takes them negated.
    const CodeRunOutcome run = run_to_completion(run_python_code(
        "import numpy as np\n"
        "g = np.random.default_rng(3)\n"
        "n = 4000\n"
        "scales = 10.0 ** g.integers(-12, 20, n)\n"
        "edges = [1e15, 999999999999999.0, 123456789012345.6, 1e-4, 1e-5, 0.00012345, -0.0, 0.0,\n"
        "         2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308, 4.9e-324,\n"
        "         1 / 3, 2 / 3, 0.1 + 0.2, 1e22, 9.999999999999999e14, 99999999999999.99]\n"
        "df = pd.DataFrame({\n"
        "    'decimals': np.concatenate([(g.random(n) * scales).round(3), edges]),\n"
        "    'full': np.concatenate([g.standard_normal(n) * scales, -np.array(edges)]),\n"
        "    'rounded': np.concatenate([(g.standard_normal(n) * 1e4).round(g.integers(0, 9)), edges]),\n"
        "})\n"));
    // A failed script keeps the old table, and the two forms would then agree on people.csv
    // without testing a single generated value.
    ASSERT_TRUE(run.succeeded()) << run.text;

    const DataPreview columns = run_to_completion(fetch_current_preview());
    ASSERT_EQ(columns.error, std::nullopt);
    const DataPreview expected = json_preview_of_current_table();
    // Must hold before the loop, which indexes both previews by the row count of one of them.
    ASSERT_EQ(columns.rows.size(), expected.rows.size());
    // Compared cell by cell so that a failure stops at the first difference and names its row and
    // column, instead of printing two previews of this size.
    for (std::size_t row = 0; row < expected.rows.size(); ++row) {
        for (std::size_t column = 0; column < 3; ++column)
            ASSERT_EQ(columns.rows.cell(row, column), expected.rows.cell(row, column)) << row << ", " << column;
    }
}

TEST_F(Bridge, ArgumentsArriveAsOneText)
{
    StandInHelper stand_in(
        "def execute_script(*arguments):\n    return repr(arguments)\n"
        "def save_current_data(*arguments):\n    return repr(arguments)\n");
    EXPECT_EQ(run_to_completion(run_python_code("print('名字')\n")).text, "(\"print('名字')\\n\",)");
    EXPECT_EQ(run_to_completion(save_data_file("/tmp/结果.csv")).text, "('/tmp/结果.csv',)");
}

} // namespace
} // namespace vellora
