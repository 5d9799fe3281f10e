// The chat pane with the real Python engine and a real HTTP service on loopback: replies whose code
// changes the grid, code that fails, what sending refuses, signing in, and the footer's language.
#include "app_state/shared_state.h"
#include "components/chat/chat_panel.h"
#include "components/datagrid/data_grid.h"
#include "components/history/data_steps.h"
#include "datagrid/grid_view.h"
#include "framework/utf8.h"
#include "python_engine/bridge.h"
#include "python_engine/table_steps.h"
#include "support/loopback_server.h"
#include "support/preview_table.h"
#include "support/run_task.h"
#include "support/temporary_folder.h"
#include "support/test_executor.h"
#include "support/test_page.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace vellora {
namespace {

using namespace testing_support;
using framework::MountedNode;

// A table with two rows that hold nothing.
constexpr const char* kSalesCsv = "city,sales\nBerlin,10\n,\nParis,7\n,\n";
// What the grid shows for the text above: a line holding just a comma is a row of two empty cells.
// The second list is the same table after dropna(how='all').
const std::vector<std::vector<std::string>> kSalesRows = {{"Berlin", "10"}, {"", ""}, {"Paris", "7"}, {"", ""}};
const std::vector<std::vector<std::string>> kSalesWithoutEmptyRows = {{"Berlin", "10"}, {"Paris", "7"}};

// The service's reply: "choices" is an array of one object whose "message" holds the text.
// `extra_keys` is a list of JSON members without the outer braces, merged in beside "choices",
// such as "title_en":"Count".
std::string completion(const std::string& answer_text, const std::string& extra_keys = "")
{
    nlohmann::json body = {{"choices", {{{"message", {{"role", "assistant"}, {"content", answer_text}}}}}}};
    if (!extra_keys.empty())
        body.update(nlohmann::json::parse("{" + extra_keys + "}"));
    return body.dump();
}

// A bubble as the user reads it.
struct Bubble {
    std::string role{};
    std::string content{};
    // True when the bubble has a second block under its text, even if that block shows none of the
    // lines below.
    bool footer = false;
    std::string title{};
    std::string summary{};
    std::string badge{};   // "Execution Succeeded" on green, "Execution Failed" on red, or empty
    std::string colour{};  // "green", "red" or empty
    std::string failure{}; // the monospace line under a red badge
    bool operator==(const Bubble&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so a
// mismatch reads as text.
void PrintTo(const Bubble& b, std::ostream* out)
{
    *out << "{" << b.role << ", \"" << b.content << "\", footer " << b.footer << ", title \"" << b.title
         << "\", summary \"" << b.summary << "\", " << b.colour << " badge \"" << b.badge << "\", failure \""
         << b.failure << "\"}";
}

// A prefix is enough to recognise an element whose later classes may vary; a node without a class
// does not match.
bool class_starts_with(const MountedNode& node, std::string_view prefix)
{
    const auto* classes = node.attribute("class");
    return classes && classes->view().starts_with(prefix);
}

// Reads the conversation back from the mounted nodes, in document order. Elements are recognised
// by the start of their class lists, so a change of styling in the pane has to be repeated here.
std::vector<Bubble> bubbles(TestUi& ui)
{
    std::vector<Bubble> found;
    for (const auto* outer :
        ui.find_all([](const MountedNode& node) { return class_starts_with(node, "flex flex-col max-w-[85%] "); })) {
        // The first child is the bubble itself and the second the role under it. at() throws if
        // the layout loses one of them, which fails the test.
        const auto parts = element_children(*outer);
        Bubble bubble;
        bubble.role = parts.at(1)->text_content();
        const auto inside = element_children(*parts.at(0));
        bubble.content = inside.at(0)->text_content();
        if (inside.size() > 1) {
            bubble.footer = true;
            // Footer lines are optional and carry no position of their own, so each is told by its
            // classes; a line that is absent leaves its field empty.
            for (const auto* line : element_children(*inside.at(1))) {
                if (class_starts_with(*line, "text-sm font-bold text-blue-600")) {
                    bubble.title = line->text_content();
                } else if (class_starts_with(*line, "text-xs italic")) {
                    bubble.summary = line->text_content();
                } else if (class_starts_with(*line, "flex items-center gap-2 px-3 py-1.5 bg-green-50")) {
                    bubble.badge = line->text_content();
                    bubble.colour = "green";
                } else if (class_starts_with(*line, "flex items-center gap-2 px-3 py-1.5 bg-red-50")) {
                    bubble.badge = line->text_content();
                    bubble.colour = "red";
                } else if (line->attribute("class")->view().find("font-mono") != std::string_view::npos) {
                    bubble.failure = line->text_content();
                }
            }
        }
        found.push_back(std::move(bubble));
    }
    return found;
}

// Footer, badge and the rest keep their defaults, so comparing with one of these also checks that
// the bubble has no footer.
Bubble user(std::string content) { return Bubble{"User", std::move(content)}; }
Bubble plain_reply(std::string content) { return Bubble{"AI", std::move(content)}; }

// Each test gets a loopback service, a table opened from a real file, and the pane and grid
// mounted together. Tests set the next answer with answer_with, send with ask, and read the result
// through bubbles and shown_rows.
class Chat : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before mounting because the greeting is in this language. SetUp runs after
        // construction, so a derived fixture's override of language() is the one called.
        current_language().set(language());
        AppSettings settings;
        // A non-empty key counts as signed in; without it sending is answered by a request to log
        // in.
        settings.license_key = "vk-test";
        shared_settings().set(settings);
        ::setenv("VELLORA_SERVICE_URL", server.url().c_str(), 1);

        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before open_table reads it.
        std::ofstream(folder / "sales.csv") << kSalesCsv;
        // Opened as the grid opens a file, so the interface shows the engine's current table.
        show_table_state(
            run_to_completion(open_table(folder / "sales.csv", std::nullopt, std::make_shared<LongWork>())).state);
        // The grid stands beside the pane so that tests can compare what a reply says with what
        // the table shows.
        ui.mount(framework::fragment(framework::component<ChatPanel>(), framework::component<DataGrid>()));
        ASSERT_EQ(shown_rows(ui), kSalesRows);
    }
    void TearDown() override
    {
        // A test that stopped between hold and release would otherwise leave the request handler
        // waiting for up to its 60 seconds.
        release();
        ::unsetenv("VELLORA_SERVICE_URL");
        current_language().set("en");
        shared_settings().set(AppSettings{});
        shared_preview().set(DataPreview{});
    }
    virtual std::string language() const { return "en"; }

    // The handler runs on a thread of the server, so the three parts of an answer change together
    // under the lock.
    void answer_with(int status, std::string body, httplib::Headers headers = {})
    {
        std::lock_guard lock(mutex);
        answer_status = status;
        answer_body = std::move(body);
        answer_headers = std::move(headers);
    }
    // Keeps the next answers back until release().
    void hold() { held = std::make_shared<std::promise<void>>(); }
    // Taking the promise out of `held` makes a second call harmless, which TearDown relies on:
    // setting a promise twice would throw. The value is set after the lock is given up.
    void release()
    {
        std::shared_ptr<std::promise<void>> promise;
        {
            std::lock_guard lock(mutex);
            promise = std::exchange(held, nullptr);
        }
        if (promise)
            promise->set_value();
    }

    // The grid has an input of its own, told apart by its search placeholder.
    const MountedNode& field()
    {
        return *ui.find([](const MountedNode& node) {
            return node.tag() == "input" && node.attribute("placeholder") &&
                node.attribute("placeholder")->view() != "Search data...";
        });
    }
    // The typed text is the live "value" property, not an attribute; a field without one reads as
    // empty.
    std::string field_text()
    {
        const auto* value = field().property("value");
        return value ? std::get<std::string>(value->value) : std::string();
    }
    // The send button is known by its icon, since it has no text to look for.
    const MountedNode& send_button()
    {
        return *ui.find([](const MountedNode& node) {
            return node.tag() == "button" && !element_children(node).empty() &&
                element_children(node)[0]->tag() == "svg";
        });
    }
    bool send_disabled() { return send_button().attribute("disabled") != nullptr; }
    // Looks for the pulsing class instead of the words, so it works in both languages.
    bool thinking()
    {
        return ui.find([](const MountedNode& node) {
            return class_starts_with(node, "text-xs text-slate-500 animate-pulse");
        }) != nullptr;
    }

    void type(std::string text) { ui.type_text(field(), std::move(text)); }
    // Firing also lets the resulting work finish, so after ask() the reply and its code are done.
    // Tests that look at a state in between use ui.send and drive the executor themselves.
    void press_enter() { ui.fire(field(), "keydown", EventDetails{0, 0, 0, "Enter"}); }
    void ask(std::string text)
    {
        type(std::move(text));
        press_enter();
    }

    std::mutex mutex;
    int answer_status = 200;
    std::string answer_body;
    httplib::Headers answer_headers;
    std::shared_ptr<std::promise<void>> held;
    // Declared after the fields its handler reads, so they are built before the server and outlive
    // it.
    LoopbackServer server{[this](httplib::Server& s) {
        s.Post("/chat", [this](const httplib::Request&, httplib::Response& response) {
            std::shared_ptr<std::promise<void>> promise;
            {
                // The answer is fixed when the request arrives, and a later answer_with does not
                // change it. The waiting happens outside this block, because release() and
                // answer_with need the same mutex.
                std::lock_guard lock(mutex);
                promise = held;
                response.status = answer_status;
                // Assigned before set_content, which adds the content type; the other way round
                // this line would wipe it out.
                response.headers = answer_headers;
                response.set_content(answer_body, "application/json");
            }
            // The time limit keeps a forgotten release() from blocking the server for good.
            if (promise)
                promise->get_future().wait_for(std::chrono::seconds(60));
        });
    }};
    TemporaryFolder folder;
    TestUi ui;
};

// A fresh pane has one bubble and nothing to send. The pane's three blocks are checked by number
// first, so that the indexing below is in range.
TEST_F(Chat, StartsWithTheGreetingAndAnEmptyField)
{
    EXPECT_EQ(bubbles(ui), (std::vector<Bubble>{plain_reply("Vellora Greeting")}));
    EXPECT_TRUE(ui.by_text("💬Chat", "div"));
    EXPECT_FALSE(thinking());
    EXPECT_EQ(field_text(), "");
    EXPECT_TRUE(send_disabled());
    // The three blocks of the pane, in order, under the root column.
    const auto* root = ui.by_class("flex flex-col h-full bg-white dark:bg-slate-800");
    ASSERT_TRUE(root);
    const auto blocks = element_children(*root);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(
        blocks[1]->attribute("class")->view(), "flex-1 overflow-y-auto p-4 space-y-4 bg-slate-50 dark:bg-slate-900");
    EXPECT_EQ(blocks[2]->attribute("class")->view(),
        "p-2 bg-white dark:bg-slate-800 border-t border-slate-100 dark:border-slate-700 shadow-sm");
}

// Takes a snapshot at every batch of page changes, because the final state alone could not show
// whether the grid or the reply came first.
TEST_F(Chat, AnAnalysisReplyShowsItsBubbleOnlyAfterTheGridHasChanged)
{
    const std::string answer = "Two rows hold nothing; this drops them:\n```python\ndf = df.dropna(how='all')\n```";
    answer_with(200,
        completion(answer,
            R"("title_en":"Empty rows removed","title_zh":"已删除空行",)"
            R"("summary_en":"2 empty rows dropped.","summary_zh":"删除了 2 个空行。")"));

    struct Seen {
        std::vector<Bubble> bubbles;
        bool thinking;
        std::vector<std::vector<std::string>> rows;
    };
    std::vector<Seen> states;
    type(" please drop the empty rows ");
    // Installed after typing, so the first snapshot belongs to the sending. It refers to the local
    // `states` and is taken out again before the checks.
    ui.page().on_batch = [&] { states.push_back({bubbles(ui), thinking(), shown_rows(ui)}); };
    press_enter();
    ui.page().on_batch = nullptr;

    const Bubble reply{
        "AI", answer, true, "📌Empty rows removed", "2 empty rows dropped.", "Execution Succeeded", "green"};
    const std::vector<Bubble> conversation = {user(" please drop the empty rows "), reply};
    ASSERT_FALSE(states.empty());
    // Sent: the user's bubble at once, with the text as typed, and "Thinking..." while the service answers.
    EXPECT_EQ(states.front().bubbles, (std::vector<Bubble>{user(" please drop the empty rows ")}));
    EXPECT_TRUE(states.front().thinking);
    EXPECT_EQ(states.front().rows, kSalesRows);
    // Any snapshot holding both bubbles must already have the two remaining rows; which batch
    // brings them is left open.
    for (const auto& state : states) {
        if (state.bubbles.size() == 2) {
            EXPECT_EQ(state.rows, kSalesWithoutEmptyRows) << "the reply showed before the grid changed";
        }
    }
    EXPECT_EQ(states.back().bubbles, conversation);
    EXPECT_FALSE(states.back().thinking);
    EXPECT_EQ(shown_rows(ui), kSalesWithoutEmptyRows);
    // The interface's shared copy must agree with the table the engine holds, not just look right
    // in the grid.
    EXPECT_EQ(preview_table(shared_preview().peek()), preview_table(blocking::fetch_current_preview()));
    EXPECT_EQ(field_text(), "");
    EXPECT_TRUE(send_disabled());
}

TEST_F(Chat, CodeThatRaisesShowsTheRedBadgeWithTheErrorAndTheDataAsItWas)
{
    // The rows are dropped before the error is raised, so four rows afterwards mean the whole run
    // was undone, not merely its last statement.
    const std::string answer = "```python\ndf = df.dropna(how='all')\nraise ValueError('rows are precious')\n```";
    answer_with(200, completion(answer, R"("title_en":"Empty rows removed")"));
    ask("drop the empty rows");

    EXPECT_EQ(bubbles(ui).back(),
        (Bubble{"AI", answer, true, "📌Empty rows removed", "", "Execution Failed", "red",
            "Call Error: ValueError: rows are precious"}));
    EXPECT_EQ(shown_rows(ui), kSalesRows);
    EXPECT_EQ(shared_preview().peek().rows, kSalesRows);

    // The next reply's code runs on the data as it was, and succeeds.
    answer_with(200, completion("```python\ndf = df.dropna(how='all')\n```"));
    ask("then drop them properly");
    EXPECT_EQ(bubbles(ui).back().colour, "green");
    // The greeting gives way to the first message, so index 1 is the first reply; its red badge
    // outlasts the later success.
    EXPECT_EQ(bubbles(ui).at(1).colour, "red");
    EXPECT_EQ(shown_rows(ui), kSalesWithoutEmptyRows);
}

// The nodes whose class list starts with `prefix`, in document order.
std::vector<const MountedNode*> with_class(TestUi& ui, std::string_view prefix)
{
    return ui.find_all([prefix](const MountedNode& node) { return class_starts_with(node, prefix); });
}

// Code that sets `result` and leaves `df` alone gives an answer under the reply. The count of 4
// includes the two empty rows.
TEST_F(Chat, AnAnswerShowsItsValueAndChartsUnderTheSummaryAndLeavesTheGrid)
{
    answer_with(200, completion("```python\nresult = len(df)\n```", R"("summary_en":"Counted.")"));
    ask("how many rows?");
    ASSERT_EQ(with_class(ui, "answer-number").size(), 1u);
    EXPECT_EQ(with_class(ui, "answer-number")[0]->text_content(), "4");
    EXPECT_EQ(bubbles(ui).back().badge, "Execution Succeeded");
    EXPECT_EQ(shared_preview().peek().rows, kSalesRows);

    // A table answer and a chart drawn for each theme, the grid still as it was.
    answer_with(200,
        completion("```python\nimport matplotlib.pyplot as plt\nplt.bar(['a', 'b'], [1, 3])\n"
                   "result = df['sales'].value_counts()\n```"));
    ask("chart it");
    // The first reply's answer is a number, so the one table found here belongs to the second.
    const auto tables = with_class(ui, "answer-table");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_NE(tables[0]->text_content().find("sales"), std::string::npos);
    const auto light = with_class(ui, "chart-light");
    const auto dark = with_class(ui, "chart-dark");
    ASSERT_EQ(light.size(), 1u);
    ASSERT_EQ(dark.size(), 1u);
    EXPECT_TRUE(light[0]->attribute("src")->view().starts_with("data:image/svg+xml;base64,"));
    // Different image data shows that the chart was drawn twice, once for each theme, and not
    // shown twice.
    EXPECT_NE(light[0]->attribute("src")->view(), dark[0]->attribute("src")->view());
    EXPECT_EQ(light[0]->attribute("width")->view(), "461");
    EXPECT_TRUE(ui.by_text("Save chart…", "button"));
    EXPECT_EQ(shared_preview().peek().rows, kSalesRows);

    // Past the bound, a note says how many were left out.
    answer_with(200,
        completion("```python\nimport matplotlib.pyplot as plt\nfor i in range(30):\n"
                   "    plt.figure()\n    plt.plot([0, i])\n```"));
    ask("draw thirty");
    // One chart from the earlier reply and four from this one; 30 - 4 = 26 is the number in the
    // note.
    EXPECT_EQ(with_class(ui, "chart-light").size(), 1u + 4u);
    const auto notes = with_class(ui, "chart-note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->text_content(), "26 more charts not shown; a reply shows only the first few");
}

// The code creates a file and then loops, and that file tells the test that Python is really
// inside the run. Stopping any earlier would test something else.
TEST_F(Chat, EndlessCodeIsStoppedFromThePaneAndTheDataStays)
{
    const auto started = folder.path() / "started";
    const std::string answer = "```python\nopen(r'" + started.string() + "', 'w').close()\nwhile True:\n    pass\n```";
    answer_with(200, completion(answer));
    const auto buttons_reading = [this](std::string_view text) {
        return ui.find_all(
            [text](const MountedNode& node) { return node.tag() == "button" && node.text_content() == text; });
    };
    EXPECT_TRUE(buttons_reading("■ Stop").empty()) << "no stop control while no code runs";

    type("loop forever");
    // press_enter would wait for a run that does not end by itself.
    ui.send(field(), "keydown", EventDetails{0, 0, 0, "Enter"});
    // The executor has to be driven in this loop, since the reply is received and its code started
    // by tasks that run there.
    while (!std::filesystem::exists(started)) {
        executor().run_ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Lets work that became ready during the last sleep reach the pane before it is inspected.
    executor().run_ready();

    // While the reply's code runs: the running indicator and, beside it, the stop control.
    EXPECT_TRUE(ui.by_text("Running...", "span"));
    ASSERT_EQ(buttons_reading("■ Stop").size(), 1u);
    EXPECT_EQ(bubbles(ui).size(), 1u) << "the reply waits for its code";

    ui.send(*buttons_reading("■ Stop").front(), "click");
    executor().run_ready();
    // The request to stop shows at once, while the run itself may take a moment to end.
    EXPECT_EQ(buttons_reading("Stopping...").size(), 1u);
    ui.settle(); // returns only because the run ended

    EXPECT_TRUE(buttons_reading("Stopping...").empty());
    EXPECT_FALSE(ui.by_text("Running...", "span"));
    EXPECT_EQ(bubbles(ui).back(),
        (Bubble{"AI", answer, true, "", "", "Execution Failed", "red",
            "Execution Error: KeyboardInterrupt: the run was stopped"}));
    EXPECT_EQ(shown_rows(ui), kSalesRows);

    // The engine carries on with the next reply.
    answer_with(200, completion("```python\ndf = df.dropna(how='all')\n```"));
    // A stopped run must not leave the interrupt behind to hit the next one.
    ask("drop the empty rows");
    EXPECT_EQ(bubbles(ui).back().colour, "green");
    EXPECT_EQ(shown_rows(ui), kSalesWithoutEmptyRows);
}

// Replies whose code waits for review: the settings' choice is made before the first question.
class ChatWithReview : public Chat {
protected:
    void SetUp() override
    {
        Chat::SetUp();
        // Comes after the base SetUp, which replaces the settings as a whole and would undo the
        // choice.
        shared_settings().update([](AppSettings& settings) { settings.chat_code_run = ChatCodeRun::after_review; });
    }

    // The review controls carry test ids. Several replies can each have the same id, so the list
    // in document order is also the order of the replies.
    std::vector<const MountedNode*> with_test_id(std::string_view id)
    {
        return ui.find_all([id](const MountedNode& node) {
            const auto* value = node.attribute("data-testid");
            return value && value->view() == id;
        });
    }
    const MountedNode* first_with_test_id(std::string_view id)
    {
        const auto found = with_test_id(id);
        return found.empty() ? nullptr : found.front();
    }
    // The attribute's presence is what disables a button; its value does not matter. The node must
    // not be null.
    static bool disabled(const MountedNode* node) { return node->attribute("disabled") != nullptr; }
};

// Follows one reply from waiting to done: the code is readable and the table untouched until Run,
// and afterwards the change is described and the buttons are gone.
TEST_F(ChatWithReview, TheCodeShowsInPlaceOfItsBlockAndRunsOnlyOnRun)
{
    const std::string answer =
        "Two rows hold nothing:\n```python\n# drop them <b>now</b>\ndf = df.dropna(how='all')\n```\nDone.";
    answer_with(200, completion(answer, R"("title_en":"Empty rows removed")"));
    ask("drop the empty rows");

    // Waiting: the words around the block as text, the code between them, no badge, the data as it was.
    ASSERT_EQ(bubbles(ui).size(), 2u);
    // text_content joins the pieces without separators, so the words before and after the block
    // stand directly against the code.
    EXPECT_EQ(bubbles(ui)[1],
        (Bubble{"AI", "Two rows hold nothing:# drop them <b>now</b>\ndf = df.dropna(how='all')Done.", true,
            "📌Empty rows removed"}));
    const auto* code = first_with_test_id("review-code");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->tag(), "pre");
    EXPECT_EQ(code->text_content(), "# drop them <b>now</b>\ndf = df.dropna(how='all')");
    // The comment in the code contains <b>, so an element of that name would mean that code was
    // taken for markup.
    EXPECT_TRUE(ui.find_all([](const MountedNode& node) { return node.tag() == "b"; }).empty());
    EXPECT_TRUE(ui.by_text("Nothing runs until you choose Run.", "div"));
    EXPECT_EQ(shown_rows(ui), kSalesRows);
    ASSERT_TRUE(first_with_test_id("review-run"));
    EXPECT_FALSE(disabled(first_with_test_id("review-run")));
    EXPECT_EQ(first_with_test_id("review-run")->text_content(), "▶ Run");

    // Run: the grid changes, the badge and what changed show, and both buttons are gone.
    ui.click(*first_with_test_id("review-run"));
    EXPECT_EQ(shown_rows(ui), kSalesWithoutEmptyRows);
    EXPECT_EQ(preview_table(shared_preview().peek()), preview_table(blocking::fetch_current_preview()));
    EXPECT_EQ(bubbles(ui)[1].badge, "Execution Succeeded");
    ASSERT_TRUE(first_with_test_id("table-change"));
    EXPECT_EQ(first_with_test_id("table-change")->text_content(), "Rows: 4 → 2");
    EXPECT_FALSE(first_with_test_id("review-run"));
    EXPECT_FALSE(first_with_test_id("review-skip"));
    EXPECT_FALSE(ui.by_text("Nothing runs until you choose Run.", "div"));
}

// Skipping is final for that reply: it gets a note in place of the buttons, and no badge, as
// nothing succeeded or failed.
TEST_F(ChatWithReview, SkipLeavesTheDataAndUsesUpBothButtons)
{
    answer_with(200, completion("```python\ndf = df.drop(columns=['sales'])\n```"));
    ask("drop the sales");
    ui.click(*first_with_test_id("review-skip"));

    EXPECT_EQ(shown_rows(ui), kSalesRows);
    // Asks the engine as well, since a grid that was merely not refreshed would also show the old
    // rows.
    EXPECT_EQ(blocking::fetch_current_preview().rows, kSalesRows);
    ASSERT_TRUE(first_with_test_id("review-skipped"));
    EXPECT_EQ(first_with_test_id("review-skipped")->text_content(), "Skipped: the code did not run");
    EXPECT_FALSE(first_with_test_id("review-run"));
    EXPECT_FALSE(first_with_test_id("review-skip"));
    EXPECT_FALSE(first_with_test_id("table-change"));
    EXPECT_EQ(bubbles(ui)[1].badge, "");
}

// Three runs on one table, each building on the last: columns swapped, values changed, nothing
// changed.
TEST_F(ChatWithReview, WhatARunChangedNamesColumnsAndAnAnswerOnlyRunChangesNothing)
{
    answer_with(200, completion("```python\ndf = df.assign(total=1).drop(columns=['city'])\n```"));
    ask("swap a column");
    ui.click(*first_with_test_id("review-run"));
    // The added and removed columns are two lines, run together here by text_content.
    EXPECT_EQ(first_with_test_id("table-change")->text_content(), "Columns added: totalColumns removed: city");

    // "total" exists since the run before, filled with 1, so this changes its values without
    // adding a column.
    answer_with(200, completion("```python\ndf['total'] = 2\n```"));
    ask("change values");
    ui.click(*first_with_test_id("review-run"));
    EXPECT_EQ(with_test_id("table-change").back()->text_content(), "Same rows and columns; values changed");

    answer_with(200, completion("```python\nresult = len(df)\n```"));
    ask("count");
    ui.click(*first_with_test_id("review-run"));
    EXPECT_EQ(with_test_id("table-change").back()->text_content(), "The table is unchanged");
    // Earlier replies keep their own lines, which is why back() picks the newest above.
    EXPECT_EQ(with_test_id("table-change").size(), 3u);
}

// Two replies wait side by side. Starting the first must block Run on the second, yet leave its
// Skip usable, as skipping needs no engine.
TEST_F(ChatWithReview, WhileOneRunsNoOtherRunCanStartAndAStoppedRunChangesNothing)
{
    const auto started = folder.path() / "started";
    answer_with(
        200, completion("```python\nopen(r'" + started.string() + "', 'w').close()\nwhile True:\n    pass\n```"));
    ask("loop forever");
    // The first reply still waits for review, so this question can be sent and answered before
    // either code runs.
    answer_with(200, completion("```python\ndf = df.dropna(how='all')\n```"));
    ask("drop the empty rows");
    ASSERT_EQ(with_test_id("review-run").size(), 2u);

    ui.send(*with_test_id("review-run").front(), "click");
    while (!std::filesystem::exists(started)) {
        executor().run_ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    executor().run_ready();

    const auto runs = with_test_id("review-run");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(disabled(runs[0]));
    EXPECT_EQ(runs[0]->text_content(), "Running...");
    EXPECT_TRUE(disabled(with_test_id("review-skip")[0]));
    EXPECT_TRUE(disabled(runs[1])) << "one run at a time";
    EXPECT_FALSE(disabled(with_test_id("review-skip")[1]));
    ui.send(*runs[1], "click"); // refused: it must not start behind the running one
    executor().run_ready();

    const auto* stop =
        ui.find([](const MountedNode& node) { return node.tag() == "button" && node.text_content() == "■ Stop"; });
    ASSERT_TRUE(stop);
    ui.send(*stop, "click");
    // Returns once the stopped run has ended. Had the refused click been queued behind it, the
    // second code would have run by now and the rows checked below would be gone.
    ui.settle();

    EXPECT_EQ(bubbles(ui)[1].badge, "Execution Failed");
    EXPECT_EQ(with_test_id("table-change").at(0)->text_content(), "The table is unchanged");
    EXPECT_EQ(shown_rows(ui), kSalesRows);
    // The first reply's button is used up, so the one left is the second's, enabled again.
    ASSERT_EQ(with_test_id("review-run").size(), 1u) << "the second reply still waits";
    EXPECT_FALSE(disabled(with_test_id("review-run")[0]));
    ui.click(*with_test_id("review-run")[0]);
    EXPECT_EQ(shown_rows(ui), kSalesWithoutEmptyRows);
}

// The engine is shared with the script library, so a script running there must disable Run in the
// chat too.
TEST_F(ChatWithReview, RunWaitsWhileALibraryScriptRuns)
{
    answer_with(200, completion("```python\ndf = df.dropna(how='all')\n```"));
    ask("drop the empty rows");
    ASSERT_FALSE(disabled(first_with_test_id("review-run")));

    const auto started = folder.path() / "started";
    const CodeRun script = new_code_run();
    framework::TaskScope scripts;
    // Code and run are passed as parameters, which the coroutine copies into its own frame.
    // Captures would live in the lambda, a temporary gone after this statement while the task is
    // still suspended.
    scripts.spawn([](std::string code, CodeRun run) -> framework::Task<void> {
        const TableState current = co_await fetch_current_table();
        auto running = run_script(std::move(code), run, current.stamp.change);
        co_await std::move(running);
    }("open(r'" + started.string() + "', 'w').close()\nwhile True:\n    pass\n", script));
    while (!std::filesystem::exists(started)) {
        executor().run_ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    executor().run_ready();

    // Run was enabled before the script started and no chat code is running, so the script alone
    // accounts for this.
    EXPECT_TRUE(disabled(first_with_test_id("review-run")));
    ui.send(*first_with_test_id("review-run"), "click");
    executor().run_ready();
    // Interrupts by the script's own run handle, not through the pane.
    interrupt_python_code(script);
    ui.settle(); // returns only because the script's run ended
    EXPECT_EQ(shown_rows(ui), kSalesRows) << "the refused click ran nothing";

    ASSERT_TRUE(first_with_test_id("review-run"));
    EXPECT_FALSE(disabled(first_with_test_id("review-run")));
    ui.click(*first_with_test_id("review-run"));
    EXPECT_EQ(shown_rows(ui), kSalesWithoutEmptyRows);
}

// The last case is an ideographic space and a no-break space, so a check for ASCII spaces alone
// would let it through. Both ways of sending are tried on each text.
TEST_F(Chat, BlankTextIsNotSentAndStaysInTheField)
{
    for (const std::string blank : {"   ", "\t \n", "\u3000\u00a0"}) {
        type(blank);
        EXPECT_TRUE(send_disabled());
        press_enter();
        ui.click(send_button());
        EXPECT_EQ(field_text(), blank);
        EXPECT_EQ(bubbles(ui), (std::vector<Bubble>{plain_reply("Vellora Greeting")}));
    }
    EXPECT_EQ(server.requests(), 0);
    type(" x ");
    EXPECT_FALSE(send_disabled());
}

// With the answer held back, a second message can be typed but neither Enter nor the button sends
// it. It must still be in the field once the first reply has arrived.
TEST_F(Chat, EnterWhileAReplyIsAwaitedDoesNothing)
{
    answer_with(200, completion("Noted."));
    hold();
    type("first");
    ui.send(field(), "keydown", EventDetails{0, 0, 0, "Enter"});
    EXPECT_TRUE(thinking());
    EXPECT_EQ(field_text(), "");

    ui.send(field(), "input", EventDetails{0, 0, 0, "", "second"});
    EXPECT_TRUE(send_disabled()) << "the button waits for the reply";
    ui.send(field(), "keydown", EventDetails{0, 0, 0, "Enter"});
    ui.send(send_button(), "click");
    EXPECT_EQ(field_text(), "second");
    EXPECT_EQ(bubbles(ui), (std::vector<Bubble>{user("first")}));

    release();
    ui.settle();
    EXPECT_EQ(bubbles(ui), (std::vector<Bubble>{user("first"), plain_reply("Noted.")}));
    EXPECT_EQ(field_text(), "second");
    EXPECT_FALSE(send_disabled());
    // Counted at the service, so a second request whose reply was thrown away would show as well.
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(Chat, CancellingTheAwaitedReplyFreesTheFieldAndDropsTheLateAnswer)
{
    // The service reports its usage counters in headers. 3 and 9 differ from the defaults 0 and 5
    // checked below, so applying them from a cancelled reply would be noticed.
    const httplib::Headers counters{{"x-daily-requests-used", "3"}, {"x-daily-requests-limit", "9"}};
    answer_with(200, completion("Too late."), counters);
    hold(); // the service does not answer until released
    type("first");
    ui.send(field(), "keydown", EventDetails{0, 0, 0, "Enter"});
    executor().run_ready();
    ASSERT_TRUE(thinking());
    const auto* cancel = ui.by_text("Cancel", "button");
    ASSERT_TRUE(cancel) << "the waiting indicator offers a way out";

    ui.send(*cancel, "click");
    executor().run_ready();
    EXPECT_FALSE(thinking());
    EXPECT_FALSE(ui.by_text("Cancel", "button"));
    // The service is still holding the first answer here; cancelling must free the field without
    // waiting for it.
    type("second");
    EXPECT_FALSE(send_disabled()) << "the field can send again";

    // The answer the service gives now reaches nobody: no bubble, no counters.
    release();
    ui.settle();
    EXPECT_EQ(bubbles(ui), (std::vector<Bubble>{user("first")}));
    EXPECT_EQ(shared_settings().peek().daily_requests_used, 0u);
    EXPECT_EQ(shared_settings().peek().daily_requests_limit, 5u);
    EXPECT_EQ(field_text(), "second");

    // The next request is answered and counted as usual.
    answer_with(200, completion("On time."), counters);
    // "second" is still in the field, so Enter alone sends it.
    press_enter();
    EXPECT_EQ(bubbles(ui), (std::vector<Bubble>{user("first"), user("second"), plain_reply("On time.")}));
    EXPECT_EQ(shared_settings().peek().daily_requests_used, 3u);
    EXPECT_EQ(shared_settings().peek().daily_requests_limit, 9u);
}

TEST_F(Chat, ALongReplyShowsItsStartAndMoreOnRequest)
{
    // Lines of three-byte characters, so that the cut falls inside a character.
    std::string reply;
    // Each line has 3 * 3 + 1 + 3 + 1 = 14 bytes, so the loop stops at 1786 lines, or 25004 bytes:
    // enough for two cuts and a remainder.
    while (reply.size() < 25'000)
        reply += "行数据 abc\n";
    answer_with(200, completion(reply));
    ask("talk at length");

    const std::string more = "…Show more";
    const auto shown = [&] { return bubbles(ui).back().content; };
    // Checks that what is shown is a true beginning of the reply, close to the limit and ending on
    // a whole character. The ellipsis and the button's label follow it directly in the text.
    const auto expect_start_then_more = [&](std::size_t at_most) {
        const std::string content = shown();
        ASSERT_TRUE(content.ends_with(more)) << content.substr(content.size() - 40);
        const std::string start = content.substr(0, content.size() - more.size());
        EXPECT_LE(start.size(), at_most);
        // Backing out of a three-byte character costs at most two bytes: 10000 is 4 bytes into a
        // line, inside its second character, so the cut falls at 9999.
        EXPECT_GT(start.size(), at_most - 3);
        EXPECT_TRUE(reply.starts_with(start));
        EXPECT_TRUE(framework::is_valid_utf8(start));
    };
    expect_start_then_more(10'000);

    ui.click(*ui.by_text("Show more", "button"));
    expect_start_then_more(20'000);

    // The second step ends at 20000 bytes at most; the remaining 5000 or so fit in the third, so
    // the button disappears.
    ui.click(*ui.by_text("Show more", "button"));
    EXPECT_EQ(shown(), reply);
    EXPECT_FALSE(ui.by_text("Show more", "button"));
}

TEST_F(Chat, TextRepliesAndRefusalsAreOrdinaryBubblesWithoutFooter)
{
    // Titles without code show nothing of themselves.
    answer_with(200, completion("Your table has 4 rows.", R"("title_en":"Count","summary_en":"Four.")"));
    ask("how many rows?");
    // The refusal's body contains runnable code, and the unchanged rows at the end show that a
    // status of 429 keeps it from running.
    answer_with(429, completion("```python\ndf = df.head(1)\n```"));
    ask("and now?");
    // A successful answer that is not JSON is shown as plain text.
    answer_with(200, "not json at all");
    ask("still there?");

    EXPECT_EQ(bubbles(ui),
        (std::vector<Bubble>{user("how many rows?"), plain_reply("Your table has 4 rows."), user("and now?"),
            plain_reply("Server Error: 429 Too Many Requests"), user("still there?"), plain_reply("not json at all")}));
    EXPECT_EQ(shown_rows(ui), kSalesRows);
}

// Both languages' texts stay with the reply and one is picked at each render, so switching changes
// the footers of old replies too.
TEST_F(Chat, TheFooterShowsTheInterfaceLanguageAtEveryRender)
{
    answer_with(200,
        completion("```python\ndf = df.dropna(how='all')\n```",
            R"("title_en":"Empty rows removed","title_zh":"已删除空行",)"
            R"("summary_en":"2 empty rows dropped.","summary_zh":"删除了 2 个空行。")"));
    ask("drop the empty rows");
    // Only a Chinese title and an English summary: in English, no title line.
    answer_with(200, completion("```python\ndf = df\n```", R"("title_zh":"无变化","summary_en":"Nothing to do.")"));
    ask("anything else?");

    // Replies without a footer and the user's own bubbles are left out, so the indexes count
    // footers.
    const auto footers = [this] {
        std::vector<std::tuple<std::string, std::string, std::string>> seen;
        for (const auto& bubble : bubbles(ui)) {
            if (bubble.footer)
                seen.emplace_back(bubble.title, bubble.summary, bubble.badge);
        }
        return seen;
    };
    using Footers = std::vector<std::tuple<std::string, std::string, std::string>>;
    EXPECT_EQ(footers(),
        (Footers{{"📌Empty rows removed", "2 empty rows dropped.", "Execution Succeeded"},
            {"", "Nothing to do.", "Execution Succeeded"}}));

    current_language().set("zh");
    ui.settle();
    // A missing text stays empty instead of borrowing the other language's: the second reply now
    // has its title and loses its summary. The badge reads the same in both.
    EXPECT_EQ(footers(),
        (Footers{{"📌已删除空行", "删除了 2 个空行。", "Execution Succeeded"}, {"📌无变化", "", "Execution Succeeded"}}));
    EXPECT_TRUE(ui.by_text("💬智能对话", "div"));

    current_language().set("en");
    ui.settle();
    EXPECT_EQ(footers().front(),
        (std::tuple<std::string, std::string, std::string>{
            "📌Empty rows removed", "2 empty rows dropped.", "Execution Succeeded"}));
}

// Runs the same set-up with the interface in Chinese from before the pane is mounted.
class ChatInChinese : public Chat {
protected:
    std::string language() const override { return "zh"; }
};

TEST_F(ChatInChinese, NotSignedInAsksToLogInWithoutCallingTheService)
{
    EXPECT_EQ(bubbles(ui).front().content,
        "👋你好！我是 Vellora AI。请先加载一个表格文件，我可以为您自动完成数据清洗、分析和绘图。");
    // Cleared after mounting, so it is the check at the moment of sending that must notice.
    shared_settings().write()->license_key.clear();
    // An answer that would cut the table to one row is ready, so a request made by mistake would
    // show in the grid as well as in the count.
    answer_with(200, completion("```python\ndf = df.head(1)\n```"));
    ask("drop the empty rows");

    EXPECT_EQ(bubbles(ui), (std::vector<Bubble>{user("drop the empty rows"), plain_reply("请先登录以使用 AI 功能。")}));
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(shown_rows(ui), kSalesRows);
    EXPECT_TRUE(ui.find([](const MountedNode& node) {
        return node.attribute("placeholder") && node.attribute("placeholder")->view() == "输入消息进行指令分析...";
    }));
}

TEST_F(ChatInChinese, TheShowMoreControlIsTranslated)
{
    // Well past the first limit of 10000 bytes, so the control has to appear.
    answer_with(200, completion(std::string(30'000, 'x')));
    ask("talk at length");
    EXPECT_TRUE(ui.by_text("显示更多", "button"));
}

} // namespace
} // namespace vellora
