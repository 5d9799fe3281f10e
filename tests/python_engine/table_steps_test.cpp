// The engine's current table as numbered steps, through the bridge, against the real interpreter
// and bridge_helper: undo and redo, runs that find their table replaced, and a failed open that
// leaves no table behind, so that code sees what the grid shows.
#include "python_test_support.h"

#include "python_engine/bridge.h"
#include "python_engine/data_history.h"
#include "python_engine/steps_script.h"
#include "python_engine/table_steps.h"
#include "support/run_task.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellora {
namespace {

using testing_support::run_python;
using testing_support::run_to_completion;
using testing_support::TemporaryFolder;

std::string fixture(const std::string& name) { return std::string(VELLORA_SOURCE_DIR) + "/tests/fixtures/" + name; }

class TableSteps : public ::testing::Test {
protected:
    void SetUp() override { run_python("import importlib, bridge_helper\nimportlib.reload(bridge_helper)\n"); }
    void TearDown() override { testing_support::executor().run_until_idle(); }

    static OpenOutcome open(const std::string& path)
    {
        return run_to_completion(open_table(path, std::nullopt, std::make_shared<LongWork>()));
    }
    static CodeRunOutcome answer(const std::string& code, std::uint64_t base)
    {
        return run_to_completion(run_answer(code, new_code_run(), base));
    }
    static TableState current() { return run_to_completion(fetch_current_table()); }
};

TEST_F(TableSteps, UndoAndRedoMoveBetweenTheTablesAChangeLeft)
{
    const TableState nothing = current();
    EXPECT_EQ(nothing.history, DataHistory{});
    EXPECT_EQ(nothing.preview, DataPreview{});
    const OpenOutcome opened = open(fixture("people.csv"));
    ASSERT_EQ(opened.status, OpenOutcome::Status::loaded);
    EXPECT_GT(opened.state.stamp.change, nothing.stamp.change);
    EXPECT_EQ(opened.state.stamp.step, opened.state.history.steps.at(0).id);

    const CodeRunOutcome run = answer("# first row only\ndf = df.head(1)", opened.state.stamp.change);
    ASSERT_TRUE(run.succeeded()) << run.text;
    ASSERT_TRUE(run.state);
    EXPECT_EQ(run.state->preview.rows.size(), 1u);
    const DataHistory& changed = run.state->history;
    EXPECT_TRUE(changed.can_undo);
    EXPECT_FALSE(changed.can_redo);
    ASSERT_EQ(changed.steps.size(), 2u);
    EXPECT_EQ(changed.position, 1u);
    EXPECT_EQ(changed.steps[0].title, "people.csv");
    EXPECT_EQ(changed.steps[0].code, std::nullopt);
    EXPECT_EQ(changed.steps[1].title, "first row only");
    EXPECT_EQ(changed.steps[1].code, "# first row only\ndf = df.head(1)");
    EXPECT_EQ(run.state->stamp.step, changed.steps[1].id);
    // The run's answer describes the engine exactly as a read right after it does.
    EXPECT_EQ(current(), *run.state);

    const TableState undone = run_to_completion(move_table(HistoryMove::undo));
    EXPECT_EQ(undone.preview.rows.size(), 3u);
    EXPECT_EQ(undone.history.position, 0u);
    EXPECT_FALSE(undone.history.can_undo);
    EXPECT_TRUE(undone.history.can_redo);
    EXPECT_EQ(undone.stamp.step, opened.state.stamp.step);
    EXPECT_GT(undone.stamp.change, run.state->stamp.change);
    // Nothing before the first table: another undo stays, and changes nothing.
    EXPECT_EQ(run_to_completion(move_table(HistoryMove::undo)).stamp, undone.stamp);

    const TableState redone = run_to_completion(move_table_to(changed.steps[1].id));
    EXPECT_EQ(redone.history.position, 1u);
    EXPECT_EQ(redone.preview.rows.size(), 1u);
}

// A run applies only on the table it started from: another change in between (an undo here, a
// load or another run alike) leaves its outcome unapplied and the engine as that change left it.
TEST_F(TableSteps, ARunWhoseTableWasReplacedIsNotApplied)
{
    const OpenOutcome opened = open(fixture("people.csv"));
    const CodeRunOutcome first = answer("df = df.head(2)", opened.state.stamp.change);
    ASSERT_TRUE(first.state);
    const TableState undone = run_to_completion(move_table(HistoryMove::undo));

    struct Case {
        const char* code;
        std::uint64_t base;
    };
    for (const Case& c : {Case{"df = df.head(1)", first.state->stamp.change}, Case{"result = len(df)", 0},
             Case{"df = df.head(1)", opened.state.stamp.change}}) {
        const CodeRunOutcome late = answer(c.code, c.base);
        EXPECT_EQ(late, (CodeRunOutcome{CodeRunOutcome::Status::not_applied, {}})) << c.code;
        EXPECT_EQ(current(), undone) << c.code;
    }
    const CodeRunOutcome script =
        run_to_completion(run_script("df = df.head(1)", new_code_run(), opened.state.stamp.change));
    EXPECT_EQ(script.status, CodeRunOutcome::Status::not_applied);
    EXPECT_EQ(current(), undone);
}

// After a file that cannot be opened, the grid shows its error and no table: the engine then holds
// none either, for every call, and the table before is one undo away.
TEST_F(TableSteps, AFailedOpenLeavesNoTableThatCodeCouldStillSee)
{
    TemporaryFolder folder;
    open(fixture("people.csv"));
    const OpenOutcome failed = open(fixture("empty.csv"));
    ASSERT_EQ(failed.status, OpenOutcome::Status::failed);
    EXPECT_EQ(failed.state.preview, DataPreview::failure("Call Error: ValueError: 'empty.csv' is empty"));
    ASSERT_EQ(failed.state.history.steps.size(), 2u);
    EXPECT_TRUE(failed.state.history.steps[1].failed_open);
    EXPECT_EQ(failed.state.history.steps[1].title, "empty.csv");
    EXPECT_TRUE(failed.state.history.can_undo);
    EXPECT_FALSE(failed.state.history.can_save_script);
    EXPECT_EQ(current(), failed.state);

    // The row count the chat would answer and an export meet no table.
    const CodeRunOutcome counted = answer("result = len(df)", failed.state.stamp.change);
    ASSERT_TRUE(counted.answer && counted.answer->value) << counted.text;
    EXPECT_EQ(counted.answer->value->text, "0");
    EXPECT_EQ(run_to_completion(save_data_file(folder / "out.csv")),
        (ExportOutcome{
            ExportOutcome::Status::refused, "Call Error: ValueError: There is no data to save; open a file first"}));
    EXPECT_FALSE(run_to_completion(save_steps_script(folder / "steps.py")).saved);

    const TableState back = run_to_completion(move_table(HistoryMove::undo));
    EXPECT_EQ(back.preview.rows.size(), 3u);
    EXPECT_TRUE(back.history.can_save_script);
    EXPECT_EQ(run_to_completion(move_table(HistoryMove::redo)).preview, failed.state.preview);
}

TEST_F(TableSteps, AFailedOpenWithNothingBeforeAddsNoStep)
{
    const OpenOutcome failed = open(fixture("missing.csv"));
    ASSERT_EQ(failed.status, OpenOutcome::Status::failed);
    EXPECT_TRUE(failed.state.preview.error);
    EXPECT_TRUE(failed.state.history.steps.empty());
    EXPECT_GT(failed.state.stamp.change, 0u);
    // The next file starts the steps as the first one would.
    const OpenOutcome opened = open(fixture("people.csv"));
    EXPECT_EQ(opened.state.history.steps.size(), 1u);
    EXPECT_FALSE(opened.state.history.can_undo);
}

TEST_F(TableSteps, TheStepsScriptIsWrittenOnceAFileWasLoaded)
{
    TemporaryFolder folder;
    EXPECT_TRUE(open(fixture("people.csv")).state.history.can_save_script);
    EXPECT_EQ(run_to_completion(suggested_steps_script_name()), "people_steps.py");

    const StepsScriptOutcome saved = run_to_completion(save_steps_script(folder / "people_steps.py"));
    EXPECT_TRUE(saved.saved) << saved.message;
    EXPECT_EQ(saved.message, "people_steps.py");

    const StepsScriptOutcome failed = run_to_completion(save_steps_script(folder / "missing/people_steps.py"));
    EXPECT_FALSE(failed.saved);
    EXPECT_NE(failed.message.find("FileNotFoundError"), std::string::npos) << failed.message;
}

TEST_F(TableSteps, NoStepsScriptWithoutALoadedFile)
{
    const CodeRunOutcome made =
        run_to_completion(run_script("df = pd.DataFrame({'a': [1]})", new_code_run(), current().stamp.change));
    ASSERT_TRUE(made.state);
    EXPECT_FALSE(made.state->history.can_save_script);
    const StepsScriptOutcome refused = run_to_completion(save_steps_script(testing::TempDir() + "/steps.py"));
    EXPECT_FALSE(refused.saved);
    EXPECT_EQ(refused.message, "There are no steps to save: open a file first");
}

TEST(DataHistoryReading, RejectsWhatIsNotTheHistoryJsonAndReadsNoticesAsKeys)
{
    for (const char* text : {"", "[]", "{\"can_undo\": true}",
             "{\"can_undo\": 1, \"can_redo\": false, "
             "\"position\": 0, \"steps\": []}"})
        EXPECT_EQ(read_data_history(text), std::nullopt) << text;
    const auto read = read_data_history(
        R"({"can_undo": false, "can_redo": false, "position": 0, "notice": "dropped", "steps": [{"id": 7, "title": "t", "code": null, "ran_at": 1.5, "failed_open": true}]})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->notice, HistoryNotice::dropped);
    EXPECT_EQ(read->steps, (std::vector<DataStep>{DataStep{7, "t", std::nullopt, 1.5, true}}));
    EXPECT_EQ(
        read_data_history(R"({"can_undo": false, "can_redo": false, "position": 0, "notice": "other", "steps": []})")
            ->notice,
        HistoryNotice::none);
}

} // namespace
} // namespace vellora
