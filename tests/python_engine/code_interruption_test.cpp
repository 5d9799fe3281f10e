// Stopping runaway code: runs on their own threads, as on the pool, against the real interpreter
// and bridge_helper; the stop comes from another thread, as from the interface.
#include "python_test_support.h"

#include "python_engine/bridge.h"
#include "python_engine/table_steps.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace vellora {
namespace {

using testing_support::run_python;
using testing_support::TemporaryFolder;

const std::string people_csv = std::string(VELLORA_SOURCE_DIR) + "/tests/fixtures/people.csv";

// A stoppable library script, run on the table current now.
CodeRunOutcome run_on_current(const std::string& code, CodeRun run)
{
    return blocking::run_script(code, run, blocking::fetch_current_table().stamp.change);
}

class StopCode : public ::testing::Test {
protected:
    void SetUp() override
    {
        run_python("import importlib, bridge_helper\nimportlib.reload(bridge_helper)\n");
        people = blocking::load_data_file(people_csv);
        ASSERT_FALSE(people.error);
    }

    // Code that first changes its copy of the data, then says it is under way, then runs on.
    std::string endless(const std::string& loop) const
    {
        return "df = df.iloc[:1]\nopen(r'" + started.string() + "', 'w').close()\n" + loop;
    }

    void wait_until_started() const
    {
        while (!std::filesystem::exists(started))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    TemporaryFolder folder;
    std::filesystem::path started = folder.path() / "started";
    DataPreview people;
};

struct Loop {
    const char* name;
    std::string code;
    friend void PrintTo(const Loop& loop, std::ostream* out) { *out << loop.name; }
};

class StopLoop : public StopCode, public ::testing::WithParamInterface<Loop> {};

TEST_P(StopLoop, EndsTheRunWithTheStopAndKeepsTheData)
{
    const CodeRun run = new_code_run();
    CodeRunOutcome outcome;
    std::thread runner([&] { outcome = run_on_current(endless(GetParam().code), run); });
    wait_until_started();
    interrupt_python_code(run);
    runner.join();
    EXPECT_EQ(outcome, (CodeRunOutcome{CodeRunOutcome::Status::stopped, stopped_run_text}));
    EXPECT_EQ(blocking::fetch_current_preview(), people);
    // The interpreter is usable afterwards.
    EXPECT_EQ(blocking::run_python_code("df = df.iloc[:2]").text, "Script finished: 2 rows × 6 columns");
}

INSTANTIATE_TEST_SUITE_P(Runaways, StopLoop,
    ::testing::Values(Loop{"pure_python", "while True:\n    pass\n"},
        // A C function returns to Python often: the stop lands at one of its returns.
        Loop{"sleeping", "import time\nwhile True:\n    time.sleep(0.01)\n"},
        Loop{"pandas_work", "while True:\n    df = df.assign(twice=df['id'] * 2)\n"},
        // Catching ordinary exceptions does not catch the stop.
        Loop{"catching_exception", "while True:\n    try:\n        pass\n    except Exception:\n        pass\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StopCode, ARunStoppedBeforeItStartsDoesNotRun)
{
    const CodeRun run = new_code_run();
    interrupt_python_code(run);
    EXPECT_EQ(run_on_current("df = df.iloc[:1]", run).status, CodeRunOutcome::Status::stopped);
    EXPECT_EQ(blocking::fetch_current_preview(), people);
}

TEST_F(StopCode, AStopNeverReachesALaterCallOnTheSameThread)
{
    // Stops racing with short runs: whenever one comes too late for its run, it must not be
    // raised in the next call the thread makes.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const CodeRun run = new_code_run();
        std::string first;
        std::string second;
        std::thread runner([&] {
            first = run_on_current("x = sum(range(" + std::to_string(attempt * 50) + "))", run).text;
            second = blocking::run_python_code("for i in range(20000):\n    pass\n").text;
        });
        interrupt_python_code(run);
        runner.join();
        EXPECT_TRUE(
            first == "Execution Error: KeyboardInterrupt: the run was stopped" || first.starts_with("Script finished"))
            << first;
        EXPECT_TRUE(second.starts_with("Script finished")) << second;
    }
    EXPECT_EQ(blocking::fetch_current_preview(), people);
}

TEST_F(StopCode, StoppingAFinishedOrUnknownRunDoesNothing)
{
    const CodeRun run = new_code_run();
    EXPECT_EQ(run_on_current("df = df.iloc[:1]", run).text, "Script finished: 1 rows × 6 columns");
    interrupt_python_code(run);
    interrupt_python_code(CodeRun{987654321});
    EXPECT_EQ(blocking::run_python_code("df = df.iloc[:1]").text, "Script finished: 1 rows × 6 columns");
}

} // namespace
} // namespace vellora
