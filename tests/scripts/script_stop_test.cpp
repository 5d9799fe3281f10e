// Stopping a runaway script from the pane, with the real engine: the stop control shows beside
// the running indicator, the run ends with the stop, the table stays as it was, and the pane can
// run again.
#include "app_state/shared_state.h"
#include "components/datagrid/data_grid.h"
#include "components/history/data_steps.h"
#include "components/scripts/script_library.h"
#include "python_engine/bridge.h"
#include "python_engine/table_steps.h"
#include "support/fake_dialogs.h"
#include "support/temporary_folder.h"
#include "support/test_executor.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vellora {
namespace {

using namespace testing_support;
using framework::MountedNode;

class ScriptStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        current_language().set("en");
        // Data whose mean runs until the test releases it (or for ever), so that the sample
        // "Calculate Mean" runs away; it says when it has started. A stop that reaches it is held
        // until the test lets it end, so that the test sees the run while it is stopping however
        // quickly the engine would end it.
        ASSERT_TRUE(blocking::run_python_code(
            "import os, time\n"
            "class Endless(pd.DataFrame):\n"
            "    @property\n"
            "    def _constructor(self):\n"
            "        return Endless\n"
            "    def mean(self, *args, **kwargs):\n"
            "        open(r'" +
            started.string() +
            "', 'w').close()\n"
            "        try:\n"
            "            while not os.path.exists(r'" +
            released.string() +
            "'):\n"
            "                pass\n"
            "        except KeyboardInterrupt:\n"
            "            open(r'" +
            stop_reached.string() +
            "', 'w').close()\n"
            "            while not os.path.exists(r'" +
            stop_released.string() +
            "'):\n"
            "                time.sleep(0.001)\n"
            "            raise\n"
            "        return pd.DataFrame(self).mean(*args, **kwargs)\n"
            "df = Endless({'A': [1, 2], 'B': [3, 4]})\n")
                        .text.starts_with("Script finished"));
        show_table_state(blocking::fetch_current_table());
        ui.runtime().provide<platform::NativeDialogs>(dialogs);
        ui.mount(framework::fragment(framework::component<ScriptLibrary>(), framework::component<DataGrid>()));
    }
    void TearDown() override { shared_preview().set(DataPreview{}); }

    std::vector<const MountedNode*> buttons_reading(std::string_view text)
    {
        return ui.find_all(
            [text](const MountedNode& node) { return node.tag() == "button" && node.text_content() == text; });
    }

    static const MountedNode* enclosing_block(const MountedNode* node)
    {
        do
            node = node->parent;
        while (node && node->tag() != "div");
        return node;
    }

    TemporaryFolder folder;
    std::filesystem::path started = folder.path() / "started";
    std::filesystem::path released = folder.path() / "released";
    std::filesystem::path stop_reached = folder.path() / "stop_reached";
    std::filesystem::path stop_released = folder.path() / "stop_released";
    FakeDialogs dialogs;
    TestUi ui;
};

TEST_F(ScriptStop, AnEndlessScriptIsStoppedAndTheDataStays)
{
    const DataPreview before = shared_preview().peek();
    EXPECT_TRUE(buttons_reading("■ Stop").empty()) << "no stop control while nothing runs";

    ui.send(*buttons_reading("▶ Run").at(1), "click"); // Calculate Mean
    while (!std::filesystem::exists(started))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    executor().run_ready();

    // Each card: the running indicator, then the stop control beside it.
    ASSERT_EQ(buttons_reading("Running...").size(), 2u);
    const auto stops = buttons_reading("■ Stop");
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(enclosing_block(stops[1]), enclosing_block(buttons_reading("Running...")[1]));

    ui.send(*stops[1], "click");
    while (!std::filesystem::exists(stop_reached))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    executor().run_ready();
    EXPECT_EQ(buttons_reading("Stopping...").size(), 2u);
    std::ofstream(stop_released) << "";
    ui.settle(); // returns only because the run ended

    EXPECT_EQ(buttons_reading("▶ Run").size(), 2u);
    EXPECT_TRUE(buttons_reading("Stopping...").empty());
    EXPECT_TRUE(buttons_reading("■ Stop").empty());
    const DataPreview& after = shared_preview().peek();
    EXPECT_EQ(after.columns, before.columns);
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_EQ(after.error, "Execution Error: KeyboardInterrupt: the run was stopped");
    EXPECT_TRUE(ui.by_text("⚠️ Execution Error: KeyboardInterrupt: the run was stopped"));

    // The pane and the engine carry on.
    ui.click(*buttons_reading("▶ Run").at(0)); // Load Sample Data
    EXPECT_EQ(shared_preview().peek().columns, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(shared_preview().peek().rows.size(), 3u);
    EXPECT_FALSE(shared_preview().peek().error);
}

// The user opens another file while the script runs: the script then ends on a table that is no
// longer shown, so its outcome is dropped, said above the file the user opened.
TEST_F(ScriptStop, AScriptWhoseTableWasReplacedMeanwhileIsNotApplied)
{
    ui.send(*buttons_reading("▶ Run").at(1), "click"); // Calculate Mean
    while (!std::filesystem::exists(started))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    executor().run_ready();

    const std::string people = std::string(VELLORA_SOURCE_DIR) + "/tests/fixtures/people.csv";
    ASSERT_TRUE(show_table_state(blocking::open_table(people, std::nullopt, std::make_shared<LongWork>()).state));
    const std::vector<std::string> opened = shared_preview().peek().columns;
    std::ofstream(released) << "";
    ui.settle();

    EXPECT_EQ(buttons_reading("▶ Run").size(), 2u);
    EXPECT_EQ(shared_preview().peek().columns, opened);
    EXPECT_EQ(shared_preview().peek().rows.size(), 3u);
    EXPECT_TRUE(ui.by_text("⚠️ The table changed while the code ran, so its result was not applied."));
    EXPECT_EQ(blocking::fetch_current_table().preview.columns, opened) << "the engine holds the file opened";
}

} // namespace
} // namespace vellora
