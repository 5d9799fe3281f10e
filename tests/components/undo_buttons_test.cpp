// The undo and redo buttons as the history makes them: they never wait for code that runs, and
// the history's notice, a key from the engine, reads in the interface language.
#include "app_state/shared_state.h"
#include "components/history/data_steps.h"
#include "components/history/undo_buttons.h"
#include "python_engine/code_runs_under_way.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellora {
namespace {

using framework::MountedNode;
using testing_support::TestUi;

// The mounted buttons read two signals that outlive the fixture, the history and the interface
// language. Each test sets them and then calls ui.settle(), so that the page is up to date before
// it is checked.
class UndoButtonsView : public ::testing::Test {
protected:
    void SetUp() override { ui.mount(framework::component<UndoButtons>()); }
    void TearDown() override
    {
        // Both signals are shared by the whole process; a history or "zh" left behind would reach
        // the next test.
        data_history().set(DataHistory{});
        current_language().set("en");
    }

    // Null when no element carries this id. A caller that dereferences the result needs the
    // element to be on the page.
    const MountedNode* with_test_id(std::string_view id)
    {
        return ui.find([id](const MountedNode& node) {
            const auto* value = node.attribute("data-testid");
            return value && value->view() == id;
        });
    }
    bool enabled(std::string_view id) { return with_test_id(id)->attribute("disabled") == nullptr; }
    // An absent notice gives nullopt, which keeps it distinct from a notice element with empty
    // text.
    std::optional<std::string> notice()
    {
        const auto* shown = with_test_id("history-notice");
        return shown ? std::optional(shown->text_content()) : std::nullopt;
    }

    TestUi ui;
};

TEST_F(UndoButtonsView, MovesStayPossibleWhileCodeRuns)
{
    DataHistory history;
    history.can_undo = true;
    history.can_redo = true;
    data_history().set(history);
    {
        // The guard lives to the end of the inner block, so the settle and both checks happen
        // while the run is counted.
        const CountedCodeRun running;
        ui.settle();
        EXPECT_TRUE(enabled("undo-button"));
        EXPECT_TRUE(enabled("redo-button"));
    }
    // can_undo is still true in this local copy, so the last checks show that each button follows
    // its own flag.
    history.can_redo = false;
    data_history().set(history);
    ui.settle();
    EXPECT_TRUE(enabled("undo-button"));
    EXPECT_FALSE(enabled("redo-button"));
}

TEST_F(UndoButtonsView, TheNoticeKeyReadsInTheInterfaceLanguage)
{
    struct Case {
        HistoryNotice notice;
        const char* language;
        std::optional<std::string> shown;
    };
    // All cases share one mounted page. From the second row to the third only the language
    // changes, so the text has to be made anew for the same key.
    const Case cases[] = {
        {HistoryNotice::none, "en", std::nullopt},
        {HistoryNotice::not_kept, "en", "This change cannot be undone: the table before it is too large to keep"},
        {HistoryNotice::not_kept, "zh", "此更改无法撤销：之前的表格太大，无法保留"},
        {HistoryNotice::dropped, "en",
            "The oldest steps can no longer be undone: earlier tables are kept within a memory budget"},
        {HistoryNotice::dropped, "zh", "最早的步骤已无法撤销：早先的表格只在内存预算内保留"},
    };
    for (const Case& c : cases) {
        current_language().set(c.language);
        DataHistory history;
        history.notice = c.notice;
        data_history().set(history);
        ui.settle();
        EXPECT_EQ(notice(), c.shown) << c.language;
    }
}

} // namespace
} // namespace vellora
