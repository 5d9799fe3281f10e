// The script pane with the real Python engine: runs, search, delete with its question, and the
// names' language.
#include "app_state/shared_state.h"
#include "components/datagrid/data_grid.h"
#include "components/history/data_steps.h"
#include "components/scripts/script_library.h"
#include "python_engine/bridge.h"
#include "python_engine/table_steps.h"
#include "support/fake_dialogs.h"
#include "support/preview_table.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

using namespace testing_support;
using framework::MountedNode;

// Drives the script pane and the data grid, mounted together on a test page, with scripts run by
// the real engine. Clicks and typing go in through the page; results are read back from the page's
// nodes, from the shared preview and from the questions the fake dialogs recorded. Language and
// preview are shared state that outlives a test, so SetUp fills them before mounting and TearDown
// puts them back. The helpers find a card's buttons by the position of its title among the titles.
class Scripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language has to be set before the mount, because the sample scripts get their names
        // in the language of that moment and keep them.
        current_language().set(language());
        // The interface starts from the table the engine holds, as the program does.
        show_table_state(blocking::fetch_current_table());
        ui.runtime().provide<platform::NativeDialogs>(dialogs);
        ui.mount(framework::fragment(framework::component<ScriptLibrary>(), framework::component<DataGrid>()));
    }
    void TearDown() override
    {
        // Without this a test run in Chinese would leave its language, and its table, to the next
        // one.
        current_language().set("en");
        shared_preview().set(DataPreview{});
    }
    // SetUp asks for this before mounting, so a derived fixture can change the language the pane
    // starts in.
    virtual std::string language() const { return "en"; }

    std::vector<std::string> card_titles()
    {
        std::vector<std::string> titles;
        for (const auto* node : ui.find_all([](const MountedNode& node) {
                 const auto* classes = node.attribute("class");
                 // The class text must begin with these words; a node that has them further along
                 // is not taken for a title.
                 return classes && classes->view().find("font-semibold leading-none tracking-tight") == 0;
             }))
            titles.push_back(node->text_content());
        return titles;
    }
    std::vector<const MountedNode*> run_buttons()
    {
        // Found by class and not by text, since the text changes from "▶ Run" to "Running..."
        // during a run.
        return ui.find_all([](const MountedNode& node) {
            const auto* classes = node.attribute("class");
            return node.tag() == "button" && classes &&
                classes->view().find("flex-1 gap-1 h-8") != std::string_view::npos;
        });
    }
    const MountedNode* run_button(std::string_view title)
    {
        // Title i and button i belong to the same card, which holds while each card shows one of
        // each, in the same order. An unknown title gives a null pointer, and callers dereference
        // the result unchecked.
        const auto titles = card_titles();
        const auto buttons = run_buttons();
        for (std::size_t i = 0; i < titles.size(); ++i)
            if (titles[i] == title)
                return buttons.at(i);
        return nullptr;
    }
    const MountedNode* delete_button(std::string_view title)
    {
        // Pairs titles with bin buttons by position, as run_button does.
        const auto titles = card_titles();
        const auto buttons = ui.find_all(
            [](const MountedNode& node) { return node.tag() == "button" && node.text_content() == "🗑"; });
        for (std::size_t i = 0; i < titles.size(); ++i)
            if (titles[i] == title)
                return buttons.at(i);
        return nullptr;
    }
    void search(std::string text)
    {
        // The box is recognised by its English placeholder, so this works while the language is
        // "en".
        ui.type_text(*ui.find([](const MountedNode& node) {
            return node.tag() == "input" && node.attribute("placeholder") &&
                node.attribute("placeholder")->view() == "Search scripts...";
        }),
            std::move(text));
    }

    // Declared before ui and so destroyed after it: the page goes away while the dialogs it was
    // given still exist.
    FakeDialogs dialogs;
    TestUi ui;
};

TEST_F(Scripts, StartWithTheTwoSamples)
{
    EXPECT_EQ(card_titles(), (std::vector<std::string>{"Load Sample Data", "Calculate Mean"}));
    for (const auto* button : run_buttons()) {
        EXPECT_EQ(button->text_content(), "▶ Run");
        EXPECT_FALSE(button->attribute("disabled"));
    }
    const auto samples = sample_scripts();
    // Lengths in bytes of the scripts' code; an edit that changes the length of a sample has to
    // change these too.
    EXPECT_EQ(samples[0].code.size(), 89u);
    EXPECT_EQ(samples[1].code.size(), 43u);
}

TEST_F(Scripts, RunningLoadSampleDataFillsTheGrid)
{
    // Every state the page is sent while the script runs.
    std::vector<std::vector<std::pair<std::string, bool>>> states;
    // Records the text and disabled state of both buttons at each batch, because the busy state is
    // gone again by the time click returns.
    ui.page().on_batch = [&] {
        std::vector<std::pair<std::string, bool>> buttons;
        for (const auto* button : run_buttons())
            buttons.emplace_back(button->text_content(), button->attribute("disabled") != nullptr);
        states.push_back(buttons);
    };
    ui.click(*run_button("Load Sample Data"));
    // The hook holds a reference to the local states, and ui outlives this function, so it is
    // taken off here. That also keeps the second run out of the record.
    ui.page().on_batch = nullptr;

    // One script was started, yet both buttons are expected to be busy: a run blocks the whole
    // pane.
    const std::vector<std::pair<std::string, bool>> busy = {{"Running...", true}, {"Running...", true}};
    EXPECT_NE(std::find(states.begin(), states.end(), busy), states.end())
        << "both buttons read Running... while it runs";
    EXPECT_EQ(states.back(), (std::vector<std::pair<std::string, bool>>{{"▶ Run", false}, {"▶ Run", false}}));

    const auto& preview = shared_preview().peek();
    EXPECT_EQ(preview.columns, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(preview.rows, (std::vector<std::vector<std::string>>{{"1", "4"}, {"2", "5"}, {"3", "6"}}));
    EXPECT_TRUE(ui.by_text("3 rows", "span"));

    // The mean of each column replaces the table, as the engine reports it.
    ui.click(*run_button("Calculate Mean"));
    EXPECT_EQ(preview_table(shared_preview().peek()), preview_table(blocking::fetch_current_preview()));
    // Three rows become two, one for column A and one for column B.
    EXPECT_EQ(shared_preview().peek().rows.size(), 2u);
}

TEST_F(Scripts, SearchMatchesNamesInAnyCase)
{
    // All cases run on the same mounted pane, each search replacing the one before. The empty
    // search comes after one that matches nothing, so it also shows that the full list returns.
    const struct {
        const char* search;
        std::vector<std::string> titles;
    } cases[] = {
        {"MEAN", {"Calculate Mean"}},
        {"sample", {"Load Sample Data"}},
        {"a", {"Load Sample Data", "Calculate Mean"}},
        {"import", {}},
        {"", {"Load Sample Data", "Calculate Mean"}},
    };
    for (const auto& test : cases) {
        search(test.search);
        EXPECT_EQ(card_titles(), test.titles) << test.search;
    }
}

TEST_F(Scripts, DeleteAsksFirstAndOnlyYesRemoves)
{
    // The answer is set before the click, since the question is asked and answered while click
    // runs.
    dialogs.answer(platform::Answer::No);
    ui.click(*delete_button("Calculate Mean"));
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, "question");
    EXPECT_EQ(dialogs.requests[0].title, "Confirm Delete");
    EXPECT_EQ(dialogs.requests[0].text, "Are you sure you want to delete this script?");
    EXPECT_EQ(card_titles().size(), 2u);

    // Closing the question without choosing counts as No.
    dialogs.answer(platform::Answer::Dismissed);
    ui.click(*delete_button("Calculate Mean"));
    EXPECT_EQ(card_titles().size(), 2u);

    dialogs.answer(platform::Answer::Yes);
    ui.click(*delete_button("Calculate Mean"));
    EXPECT_EQ(card_titles(), (std::vector<std::string>{"Load Sample Data"}));

    // The last script can be deleted too, which leaves a pane without cards.
    dialogs.answer(platform::Answer::Yes);
    ui.click(*delete_button("Load Sample Data"));
    EXPECT_TRUE(card_titles().empty());
}

TEST_F(Scripts, DeletingARunningScriptDoesNotStopItsRun)
{
    dialogs.answer(platform::Answer::Yes);
    // send delivers the event without waiting for the work it starts, unlike click. Both events
    // are therefore in before settle lets the run finish, and the script is deleted while its run
    // is under way.
    ui.send(*run_button("Load Sample Data"), "click");
    ui.send(*delete_button("Load Sample Data"), "click");
    ui.settle();

    EXPECT_EQ(card_titles(), (std::vector<std::string>{"Calculate Mean"}));
    // The deleted script's result still reaches the table.
    EXPECT_EQ(shared_preview().peek().columns, (std::vector<std::string>{"A", "B"}));
    // The end of the run also frees the remaining card, though the card that started it is gone.
    EXPECT_EQ(run_buttons().at(0)->text_content(), "▶ Run");
}

class ScriptsInChinese : public Scripts {
protected:
    std::string language() const override { return "zh"; }
};

TEST_F(ScriptsInChinese, NamesKeepTheLanguageTheyWereMadeIn)
{
    EXPECT_EQ(card_titles(), (std::vector<std::string>{"加载示例数据", "计算平均值"}));
    EXPECT_TRUE(ui.by_text("⚡自动化指令", "span"));

    // The switch happens on a mounted pane: heading, buttons and placeholder follow the new
    // language, while script names are data and stay as they were made.
    current_language().set("en");
    ui.settle();
    EXPECT_EQ(card_titles(), (std::vector<std::string>{"加载示例数据", "计算平均值"}));
    EXPECT_TRUE(ui.by_text("⚡Scripts", "span"));
    EXPECT_EQ(run_buttons().at(0)->text_content(), "▶ Run");
    EXPECT_TRUE(ui.find([](const MountedNode& node) {
        return node.attribute("placeholder") && node.attribute("placeholder")->view() == "Search scripts...";
    }));
}

} // namespace
} // namespace vellora
