// Stop and Cancel against the real engine, hundreds of times each, at moments spread over the whole
// call and past its end: whatever the call reports, the table the engine holds and its steps must
// agree with it. A stop that lands while the new table is being made current must never leave a
// "stopped" call with a changed table, nor a "done" call without one.
#include "python_test_support.h"

#include "python_engine/bridge.h"
#include "python_engine/table_steps.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vellora {
namespace {

using testing_support::python_text;
using testing_support::python_value;
using testing_support::run_python;
using testing_support::TemporaryFolder;
using Clock = std::chrono::steady_clock;

const std::string people_csv = std::string(VELLORA_SOURCE_DIR) + "/tests/fixtures/people.csv";

// The engine's current table, by columns, shape and the hash of every cell and label.
std::string engine_fingerprint()
{
    return python_value(
        "(lambda t: 'no table' if t.frame is None else '%s %s %d' % (list(t.frame.columns), "
        "t.frame.shape, int(__import__('pandas').util.hash_pandas_object(t.frame).sum())))"
        "(__import__('bridge_helper').state.current())");
}

// The position of the current step and its title.
std::string engine_step()
{
    return python_value(
        "(lambda s: '%d %s' % (s['position'], s['steps'][s['position']]['title'] if s['steps'] else ''))"
        "(__import__('bridge_helper').history.status())");
}

enum class Kind { csv_load, xlsx_load, chat_run, script_run };

struct StopCase {
    const char* name;
    Kind kind;
    int attempts;
    friend void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }
};

// What one attempt reported: whether the call says it did its change.
struct Reported {
    bool done = false;
    TableStamp stamp;
};

class StopAndCommit : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override
    {
        run_python("import importlib, bridge_helper\nimportlib.reload(bridge_helper)\n");
        // A table large enough that making its successor current takes a moment of its own.
        run_python(
            "import pandas as pd, numpy as np\n"
            "_t = pd.DataFrame({'id': np.arange(3000), 'name': ['n%d' % i for i in range(3000)],"
            " 'score': np.linspace(0, 1, 3000)})\n"
            "_t.to_csv(" +
            python_text(csv_.string()) + ", index=False)\n_t.to_excel(" + python_text(xlsx_.string()) +
            ", index=False)\n");
        ASSERT_EQ(blocking::open_table(people_csv, std::nullopt, std::make_shared<LongWork>()).status,
            OpenOutcome::Status::loaded);
        base_fingerprint_ = engine_fingerprint();
        base_step_ = engine_step();
    }

    void TearDown() override { run_python("import matplotlib\nmatplotlib.rcParams['path.simplify'] = True\n"); }

    // Starts the case's call, stops it `delay` after its start (never, when none), and answers
    // what the call reported.
    Reported attempt(Kind kind, std::optional<Clock::duration> delay)
    {
        Reported reported;
        const std::uint64_t base = blocking::fetch_current_table().stamp.change;
        auto work = std::make_shared<LongWork>();
        const CodeRun run = new_code_run();
        std::thread caller([&] {
            switch (kind) {
            case Kind::csv_load:
            case Kind::xlsx_load: {
                auto outcome =
                    blocking::open_table(kind == Kind::csv_load ? csv_.string() : xlsx_.string(), std::nullopt, work);
                reported.done = outcome.status == OpenOutcome::Status::loaded;
                reported.stamp = outcome.state.stamp;
                break;
            }
            case Kind::chat_run:
            case Kind::script_run: {
                auto outcome = kind == Kind::chat_run
                    ? blocking::run_answer(chat_code, run, base)
                    : blocking::run_script(script_code, run, base);
                reported.done = outcome.succeeded();
                if (outcome.state)
                    reported.stamp = outcome.state->stamp;
                break;
            }
            }
        });
        if (delay) {
            std::this_thread::sleep_until(Clock::now() + *delay);
            if (kind == Kind::csv_load || kind == Kind::xlsx_load)
                work->cancel();
            else
                interrupt_python_code(run);
        }
        caller.join();
        return reported;
    }

    // How long the case's call takes when nothing stops it (the median of a few), with what the
    // engine then holds.
    Clock::duration calibrate(Kind kind)
    {
        std::vector<Clock::duration> taken;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            const Reported reported = attempt(kind, std::nullopt);
            taken.push_back(Clock::now() - start);
            EXPECT_TRUE(reported.done);
            changed_fingerprint_ = engine_fingerprint();
            changed_step_ = engine_step();
            back_to_base();
        }
        std::sort(taken.begin(), taken.end());
        return taken[taken.size() / 2];
    }

    void back_to_base() { blocking::move_table(HistoryMove::undo); }

    // With a chart of a megabyte or so, as real answers draw: its text is the longest part of the
    // reply that the run hands back after the code has ended.
    static constexpr const char* chat_code =
        "# Doubled\n"
        "import matplotlib\n"
        "import matplotlib.pyplot as plt\n"
        "import numpy as np\n"
        "matplotlib.rcParams['path.simplify'] = False\n"
        "df = df.assign(twice=df['id'] * 2)\n"
        "plt.plot(np.arange(20000) % 97, linewidth=0.5)\n"
        "result = len(df)\n";
    static constexpr const char* script_code = "# Top rows\nresult = df.head(2)\n";

    TemporaryFolder folder_;
    std::filesystem::path csv_ = folder_.path() / "numbers.csv";
    std::filesystem::path xlsx_ = folder_.path() / "numbers.xlsx";
    std::string base_fingerprint_;
    std::string base_step_;
    std::string changed_fingerprint_;
    std::string changed_step_;
};

TEST_P(StopAndCommit, TheEngineHoldsWhatTheCallReported)
{
    const StopCase& c = GetParam();
    const Clock::duration duration = calibrate(c.kind);
    int done = 0;
    int mismatches = 0;
    for (int i = 0; i < c.attempts; ++i) {
        // From the very start to well past the end, evenly (the call may take longer than measured
        // when the machine is busy).
        const auto delay = duration * 3 / 2 * i / c.attempts;
        const Reported reported = attempt(c.kind, delay);
        const std::string fingerprint = engine_fingerprint();
        const std::string step = engine_step();
        const bool agrees = reported.done
            ? fingerprint == changed_fingerprint_ && step == changed_step_ &&
                reported.stamp == blocking::fetch_current_table().stamp
            : fingerprint == base_fingerprint_ && step == base_step_;
        if (!agrees) {
            ++mismatches;
            ADD_FAILURE()
                << "attempt " << i << " (stopped after "
                << std::chrono::duration_cast<std::chrono::microseconds>(delay).count() << " µs) reported "
                << (reported.done ? "done" : "stopped") << ", the engine holds " << fingerprint << " at step " << step;
        }
        if (reported.done || step != base_step_) {
            ++done;
            back_to_base();
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The moments covered both outcomes.
    EXPECT_GT(done, 0);
    EXPECT_LT(done, c.attempts);
    std::cout << c.name << ": " << c.attempts << " attempts, " << done << " done, " << mismatches
              << " disagreed with the engine\n";
}

INSTANTIATE_TEST_SUITE_P(Calls, StopAndCommit,
    ::testing::Values(StopCase{"cancel_csv_load", Kind::csv_load, 500},
        StopCase{"cancel_xlsx_load", Kind::xlsx_load, 500}, StopCase{"stop_chat_run", Kind::chat_run, 500},
        StopCase{"stop_library_script", Kind::script_run, 500}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vellora
