// What the runtime does with messages from the page: events reach the right handlers with their
// data, controlled fields keep showing the rendered value, and malformed input changes nothing.
#include "framework/component.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vellora::framework {
namespace {

using testing_support::TestUi;

std::vector<std::string> heard;
Event last_event;

// An outer element that handles clicks, a middle one that stops them, and a field that accepts
// only lower-case text (so some input is refused and the field must be put back).
class Panel : public Component {
public:
    Node render() override
    {
        return el("div")
            .cls("outer")
            .on("click", record("outer"))
            .on("mousedown", record("outer-down"))
            .children(
                el("div").cls("middle").stop("click").child(el("button").cls("inner").on("click", record("inner"))),
                el("button").cls("free").on("click", record("free")),
                el("input").cls("field").value(text.get()).on("input", [this](const Event& event) {
                    last_event = event;
                    if (event.value.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)
                        text.set(event.value);
                }));
    }
    Signal<std::string> text{"start"};

private:
    static EventHandler record(std::string name)
    {
        return [name = std::move(name)](const Event& event) {
            heard.push_back(name);
            last_event = event;
        };
    }
};

class PageMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        heard.clear();
        ui.mount(component<Panel>());
    }
    TestUi ui;
};

TEST_F(PageMessages, EventsBubbleToListenersUntilOneStopsThem)
{
    ui.click(*ui.with_class("inner"));
    EXPECT_EQ(heard, (std::vector<std::string>{"inner"}));

    heard.clear();
    ui.click(*ui.with_class("free"));
    EXPECT_EQ(heard, (std::vector<std::string>{"free", "outer"}));
}

TEST_F(PageMessages, HandlersGetThePointerAndButton)
{
    testing_support::EventDetails details;
    details.client_x = 412.5;
    details.screen_x = 1012.5;
    details.button = 2;
    ui.fire(*ui.with_class("inner"), "mousedown", details);
    ASSERT_EQ(heard, (std::vector<std::string>{"outer-down"}));
    EXPECT_EQ(last_event.type, "mousedown");
    EXPECT_DOUBLE_EQ(last_event.client_x, 412.5);
    EXPECT_DOUBLE_EQ(last_event.screen_x, 1012.5);
    EXPECT_EQ(last_event.button, 2);
}

TEST_F(PageMessages, AControlledFieldTakesAcceptedInputWithoutBeingRewritten)
{
    const auto* field = ui.with_class("field");
    ui.type_text(*field, "typed");
    EXPECT_EQ(last_event.value, "typed");
    EXPECT_EQ(std::get<std::string>(field->property("value")->value), "typed");
    for (const auto& op : ui.last_ops())
        EXPECT_NE(op[0], "p") << "the page already shows what the user typed: " << op.dump();
}

TEST_F(PageMessages, AControlledFieldShowsTheRenderedValueAgainWhenInputIsRefused)
{
    const auto* field = ui.with_class("field");
    ui.type_text(*field, "REFUSED");
    const auto ops = ui.last_ops();
    ASSERT_EQ(ops.size(), 1u) << ops.dump();
    EXPECT_EQ(ops[0], (nlohmann::json{"p", field->dom_id, "value", "start"}));
}

TEST_F(PageMessages, MalformedMessagesAreIgnored)
{
    const auto* inner = ui.with_class("inner");
    const std::string id = std::to_string(inner->dom_id);
    const std::vector<std::string> messages = {
        "",
        "not json",
        "[1,2,3]",
        R"({"k":5})",
        R"({"k":"nonsense"})",
        R"({"k":"ev"})",
        R"({"k":"ev","seq":-1,"type":"click","ids":[)" + id + "]}",
        R"({"k":"ev","seq":1,"type":7,"ids":[)" + id + "]}",
        R"({"k":"ev","seq":1,"type":"click","ids":")" + id + "\"}",
        R"({"k":"ev","seq":1,"type":"click","ids":["x",-4,99999999,1.5]})",
        R"({"k":"ev","seq":1,"type":"click","ids":[)" + id + R"(],"x":"far","key":3,"v":null})",
    };
    for (const auto& message : messages)
        ui.page().deliver(message);
    ui.settle();
    // Only the last one is a real click (its odd extra fields fall back to defaults).
    EXPECT_EQ(heard, (std::vector<std::string>{"inner"}));
    EXPECT_DOUBLE_EQ(last_event.client_x, 0);
    EXPECT_EQ(last_event.key, "");
}

TEST_F(PageMessages, EventsForNodesAlreadyRemovedAreDropped)
{
    const auto stale_id = ui.with_class("inner")->dom_id;
    ui.runtime().mount(el("p").text("replaced"));
    ui.page().deliver(R"({"k":"ev","seq":9,"type":"click","ids":[)" + std::to_string(stale_id) + "]}");
    ui.settle();
    EXPECT_TRUE(heard.empty());
}

TEST_F(PageMessages, AReloadedPageGetsTheWholeTreeAgain)
{
    ui.page().deliver(R"({"k":"ready"})");
    const auto batch = nlohmann::json::parse(ui.page().batches.back());
    EXPECT_TRUE(batch["reset"].get<bool>());
    ASSERT_EQ(batch["ops"].size(), 1u);
    EXPECT_EQ(batch["ops"][0][0], "c");
}

// Every batch carries when the work behind it began (the page's message arriving, or a flush
// starting) and when it left, on the Unix epoch's clock the page also reads.
TEST_F(PageMessages, BatchesSayWhenTheirWorkBeganAndWhenTheyLeft)
{
    const auto now = [] {
        using namespace std::chrono;
        return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000;
    };
    const auto stamps = [&] { return nlohmann::json::parse(ui.page().batches.back())["at"].get<std::vector<double>>(); };

    double before = now();
    ui.click(*ui.with_class("free"));
    auto at = stamps();
    ASSERT_EQ(at.size(), 2u);
    EXPECT_LE(before, at[0]);
    EXPECT_LE(at[0], at[1]);
    EXPECT_LE(at[1], now());

    // A change no event caused: its flush is where the work began.
    before = now();
    const auto* panel = testing_support::instance_of<Panel>(ui.root());
    ASSERT_TRUE(panel);
    const_cast<Panel*>(panel)->text.set("later");
    ui.settle();
    at = stamps();
    EXPECT_EQ(nlohmann::json::parse(ui.page().batches.back())["ops"][0][0], "p");
    EXPECT_LE(before, at[0]);
    EXPECT_LE(at[0], at[1]);
    EXPECT_LE(at[1], now());
}

} // namespace
} // namespace vellora::framework
