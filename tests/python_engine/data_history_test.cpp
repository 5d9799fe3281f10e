// Undo and redo through the bridge, against the real interpreter and bridge_helper.
#include "python_test_support.h"

#include "python_engine/bridge.h"
#include "python_engine/data_history.h"
#include "python_engine/steps_script.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellora {
namespace {

using testing_support::run_python;
using testing_support::run_to_completion;

std::string fixture(const std::string& name) { return std::string(VELLORA_SOURCE_DIR) + "/tests/fixtures/" + name; }

class History : public ::testing::Test {
protected:
    // Reloading runs the module's top-level code again, so whatever history it sets up there
    // starts afresh for each test.
    void SetUp() override { run_python("import importlib, bridge_helper\nimportlib.reload(bridge_helper)\n"); }
    // Work still queued on the shared executor is run out here, so that none of it is left for the
    // next test.
    void TearDown() override { testing_support::executor().run_until_idle(); }
};

std::size_t rows_shown() { return run_to_completion(fetch_current_preview()).rows.size(); }

TEST_F(History, UndoAndRedoMoveBetweenTheTablesAChangeLeft)
{
    // The stay move changes nothing and returns the history, so these tests use it as a plain
    // read. Before a file is loaded, it equals a default DataHistory.
    EXPECT_EQ(run_to_completion(move_in_history(HistoryMove::stay)), DataHistory{});
    run_to_completion(load_data_file(fixture("people.csv")));
    ASSERT_TRUE(run_to_completion(run_python_code("# first row only\ndf = df.head(1)")).succeeded());
    ASSERT_EQ(rows_shown(), 1u);

    const DataHistory changed = run_to_completion(move_in_history(HistoryMove::stay));
    EXPECT_TRUE(changed.can_undo);
    EXPECT_FALSE(changed.can_redo);
    // The load is step 0 and the script is step 1. The position is a zero-based index of the step
    // whose table is current, so 1 means the newest and leaves nothing to redo.
    ASSERT_EQ(changed.steps.size(), 2u);
    EXPECT_EQ(changed.position, 1u);
    EXPECT_EQ(changed.steps[0].title, "people.csv");
    EXPECT_EQ(changed.steps[0].code, std::nullopt);
    // The title comes from the comment that opens the script, without its "# ", while the code
    // below keeps that comment. A loaded file takes its file name as title and has no code.
    EXPECT_EQ(changed.steps[1].title, "first row only");
    EXPECT_EQ(changed.steps[1].code, "# first row only\ndf = df.head(1)");
    EXPECT_NE(changed.steps[0].id, changed.steps[1].id);

    const DataHistory undone = run_to_completion(move_in_history(HistoryMove::undo));
    // Undo brings back all 3 rows of the file, though head(1) had left a single one.
    EXPECT_EQ(rows_shown(), 3u);
    EXPECT_EQ(undone.position, 0u);
    EXPECT_FALSE(undone.can_undo);
    EXPECT_TRUE(undone.can_redo);
    // Nothing before the first table: another undo stays.
    EXPECT_EQ(run_to_completion(move_in_history(HistoryMove::undo)).position, 0u);

    EXPECT_EQ(run_to_completion(move_in_history(HistoryMove::redo)).position, 1u);
    EXPECT_EQ(rows_shown(), 1u);
}

TEST_F(History, TheStepsScriptIsWrittenOnceAFileWasLoaded)
{
    const std::string folder = testing::TempDir();
    run_to_completion(load_data_file(fixture("people.csv")));
    EXPECT_TRUE(run_to_completion(move_in_history(HistoryMove::stay)).can_save_script);
    EXPECT_EQ(run_to_completion(suggested_steps_script_name()), "people_steps.py");

    const StepsScriptOutcome saved = run_to_completion(save_steps_script(folder + "/people_steps.py"));
    EXPECT_TRUE(saved.saved) << saved.message;
    EXPECT_EQ(saved.message, "people_steps.py");

    // The folder named here is not created by the save, so Python's own FileNotFoundError comes
    // back in the message instead of being thrown at the caller.
    const StepsScriptOutcome failed = run_to_completion(save_steps_script(folder + "/missing/people_steps.py"));
    EXPECT_FALSE(failed.saved);
    EXPECT_NE(failed.message.find("FileNotFoundError"), std::string::npos) << failed.message;
}

TEST_F(History, NoStepsScriptWithoutALoadedFile)
{
    // A table built by code alone has no file that a script could start from, so the save is
    // refused with a message and can_save_script stays false.
    ASSERT_TRUE(run_to_completion(run_python_code("df = pd.DataFrame({'a': [1]})")).succeeded());
    EXPECT_FALSE(run_to_completion(move_in_history(HistoryMove::stay)).can_save_script);
    const StepsScriptOutcome refused = run_to_completion(save_steps_script(testing::TempDir() + "/steps.py"));
    EXPECT_FALSE(refused.saved);
    EXPECT_EQ(refused.message, "There are no steps to save: open a file first");
}

TEST(DataHistoryReading, RejectsWhatIsNotTheHistoryJson)
{
    // The last text has both flags, the position and the steps, but gives can_undo as the number 1
    // instead of a boolean.
    for (const char* text : {"", "[]", "{\"can_undo\": true}",
             "{\"can_undo\": 1, \"can_redo\": false, "
             "\"position\": 0, \"steps\": []}"})
        EXPECT_EQ(read_data_history(text), std::nullopt) << text;
    // A null code reads as an absent one, the same form a file load has.
    const auto read = read_data_history(
        R"({"can_undo": false, "can_redo": false, "position": 0, "notice": "n", "steps": [{"id": 7, "title": "t", "code": null, "ran_at": 1.5}]})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->notice, "n");
    EXPECT_EQ(read->steps, (std::vector<DataStep>{DataStep{7, "t", std::nullopt, 1.5}}));
}

} // namespace
} // namespace vellora
