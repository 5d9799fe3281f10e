// The UI kit through its rendered elements: class composition, attribute order, children,
// controlled fields and optional handlers.
#include "components/ui/button.h"
#include "components/ui/card.h"
#include "components/ui/input.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vellora {
namespace {

using framework::MountedNode;
using testing_support::TestUi;

// This and the constants below are compared with whole class strings, not searched for single
// classes. A reordered class or a changed space in a component therefore fails here until the same
// edit is made in both places.
const std::string kButtonBase =
    "inline-flex items-center justify-center whitespace-nowrap rounded-md text-sm font-medium transition-colors focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50";
const std::string kDefaultVariant =
    "bg-blue-600 text-white shadow hover:bg-blue-600/90 dark:bg-blue-600 dark:text-slate-50 dark:hover:bg-blue-600/90";
const std::string kDestructive = "bg-red-500 text-white hover:bg-red-500/90 shadow-sm";
const std::string kOutline =
    "border border-slate-200 bg-white shadow-sm hover:bg-slate-100 dark:border-slate-800 dark:bg-slate-950 dark:hover:bg-slate-800 dark:text-slate-50";
const std::string kSecondary =
    "bg-slate-100 text-slate-900 shadow-sm hover:bg-slate-100/80 dark:bg-slate-800 dark:text-slate-50";
const std::string kGhost = "hover:bg-slate-100 hover:text-slate-900 dark:hover:bg-slate-800 dark:hover:text-slate-50";
const std::string kLink = "text-slate-900 underline-offset-4 hover:underline dark:text-slate-50";
const std::string kDefaultSize = "h-9 px-4 py-2";
const std::string kSmall = "h-8 rounded-md px-3 text-xs";
const std::string kLarge = "h-10 rounded-md px-8";
const std::string kIcon = "h-9 w-9";
const std::string kInputClasses =
    "flex h-8 w-full rounded-md border border-slate-100 bg-transparent px-3 py-1 text-sm shadow-sm transition-colors file:border-0 file:bg-transparent file:text-sm file:font-medium placeholder:text-slate-500 focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-blue-600 disabled:cursor-not-allowed disabled:opacity-50 dark:border-slate-700 dark:placeholder:text-slate-400 dark:focus-visible:ring-blue-600";

// Passes on whatever the search gives, including null when nothing matches, so a test that
// dereferences the result should assert on it first.
const MountedNode* first_with_tag(TestUi& ui, std::string_view tag)
{
    return ui.find([&](const MountedNode& node) { return node.tag() == tag; });
}

// Keeps the stored order, so comparing the result with a list catches a moved attribute as well as
// a missing or extra one. The node has to be an element, since its element data is read unchecked.
std::vector<std::string> attribute_names(const MountedNode& node)
{
    std::vector<std::string> names;
    // Properties and listeners are not part of this list. An input's value and a button's click
    // handler never show up among the names and are checked separately.
    for (const auto& attribute : node.element->attributes)
        names.push_back(attribute.name.str());
    return names;
}

// The node must carry a class attribute, because the lookup result is dereferenced at once.
std::string class_of(const MountedNode& node) { return node.attribute("class")->str(); }

testing_support::EventDetails pointer_at(double client_x)
{
    testing_support::EventDetails details;
    details.client_x = client_x;
    return details;
}

testing_support::EventDetails key_press(std::string key)
{
    testing_support::EventDetails details;
    details.key = std::move(key);
    return details;
}

// ---- Button ----

struct ButtonClassCase {
    const char* variant;
    const char* size;
    const char* class_name;
    // The complete attribute value, built by the test's own compose helper so that each row names
    // its parts instead of repeating long strings.
    std::string expected;
};

TEST(Button, ComposesBaseVariantSizeAndCallerClass)
{
    // Both separators after the variant and the size are written even when extra is empty, so a
    // button with no caller class is expected to end in "py-2 " with a trailing space.
    const auto compose = [](const std::string& variant, const std::string& size, const std::string& extra) {
        return kButtonBase + " " + variant + " " + size + " " + extra;
    };
    // Variant and size fall back independently. In the "outline" and "Icon" row the unknown size
    // becomes the default while the variant stays outline, whereas "primary" with "SM" falls back
    // on both. The caller's text is not normalised either: the double space in "a  b" has to
    // survive.
    const ButtonClassCase cases[] = {
        {"", "", "", compose(kDefaultVariant, kDefaultSize, "")},
        {"default", "default", "", compose(kDefaultVariant, kDefaultSize, "")},
        {"destructive", "sm", "w-full", compose(kDestructive, kSmall, "w-full")},
        {"outline", "lg", "", compose(kOutline, kLarge, "")},
        {"secondary", "icon", "h-9", compose(kSecondary, kIcon, "h-9")}, // repeats are kept
        {"ghost", "sm", "", compose(kGhost, kSmall, "")},
        {"link", "", "px-0", compose(kLink, kDefaultSize, "px-0")},
        {"Ghost", "", "", compose(kDefaultVariant, kDefaultSize, "")}, // matching is case-sensitive
        {"ghost ", "", "", compose(kDefaultVariant, kDefaultSize, "")},
        {"primary", "SM", "", compose(kDefaultVariant, kDefaultSize, "")},
        {"outline", "Icon", "a  b", compose(kOutline, kDefaultSize, "a  b")},
    };
    for (const auto& c : cases) {
        // The quotes make blank and padded values visible in a failure message, which is how
        // "ghost " can be told from "ghost".
        SCOPED_TRACE(std::string("variant '") + c.variant + "', size '" + c.size + "', class '" + c.class_name + "'");
        TestUi ui;
        ui.mount(framework::component<Button>(
            ButtonProps{.variant = c.variant, .size = c.size, .class_name = c.class_name}));
        const auto* button = first_with_tag(ui, "button");
        // A failed ASSERT returns from the whole test body, so the remaining rows are not run. The
        // EXPECT below lets the loop carry on to the next row.
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(class_of(*button), c.expected);
    }
}

TEST(Button, AttributesComeInOrderWithoutAType)
{
    // The flag and the exact attribute list it must give. When the flag is false, disabled has to
    // be absent altogether, since in HTML its mere presence disables a button whatever its value.
    struct Case {
        bool disabled;
        std::vector<std::string> names;
    };
    for (const auto& c :
        {Case{false, {"class", "title", "data-id"}}, Case{true, {"class", "disabled", "title", "data-id"}}}) {
        TestUi ui;
        ui.mount(framework::component<Button>(ButtonProps{
            .disabled = c.disabled, .attributes = {{"title", "Run it"}, {"data-id", "7"}}, .children = "Run"}));
        const auto* button = first_with_tag(ui, "button");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(attribute_names(*button), c.names);
        // HTML treats a button without a type as a submit button inside a form, so adding a
        // default type in the component would change how forms behave as well as fail this check.
        EXPECT_EQ(button->attribute("type"), nullptr);
        EXPECT_EQ(button->attribute("title")->view(), "Run it");
        EXPECT_EQ(button->attribute("data-id")->view(), "7");
        // The handler stays attached while disabled: the browser is what holds clicks back.
        EXPECT_NE(button->listener("click"), nullptr);
    }
}

TEST(Button, ClickReachesTheGivenHandlerOnly)
{
    // Declared outside the block so that it outlives the page, whose mounted handler holds a
    // reference to it.
    std::optional<framework::Event> received;
    {
        TestUi ui;
        ui.mount(framework::component<Button>(
            ButtonProps{.onclick = [&](const framework::Event& event) { received = event; }, .children = "Go"}));
        // The coordinate is arbitrary. It only has to arrive unchanged, which shows that the
        // handler gets the details of the fired event and not a blank one.
        ui.fire(*ui.by_text("Go", "button"), "click", pointer_at(31));
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(received->type, "click");
        EXPECT_EQ(received->client_x, 31);
    }
    {
        // Without a handler a click is simply absorbed.
        TestUi ui;
        ui.mount(framework::component<Button>(ButtonProps{.children = "Idle"}));
        const auto* button = ui.by_text("Idle", "button");
        ASSERT_NE(button, nullptr);
        ui.click(*button);
        // Comparing pointers shows that the same mounted node is still there, so the click neither
        // removed nor replaced the button.
        EXPECT_EQ(ui.by_text("Idle", "button"), button);
    }
}

TEST(Button, PlacesItsChildren)
{
    TestUi ui;
    ui.mount(framework::component<Button>(ButtonProps{
        .children = framework::fragment(framework::el("svg").cls("icon"), framework::el("span").text("Run"))}));
    const auto* button = first_with_tag(ui, "button");
    ASSERT_NE(button, nullptr);
    // The svg holds no text, so the button's text is that of the span alone.
    EXPECT_EQ(button->text_content(), "Run");
    ASSERT_NE(ui.with_class("icon"), nullptr);
    // Two steps up are needed because the fragment has a mounted node of its own: svg, then
    // fragment, then button.
    EXPECT_EQ(ui.with_class("icon")->parent->parent, button) << "svg inside the button's fragment";
}

// Re-renders the kit components from its own state, as a pane would.
framework::Signal<int>& host_count()
{
    // Built on first use and kept until the process ends, so its value carries over from one test
    // run to the next unless it is set again.
    static framework::Signal<int> count{0};
    return count;
}

// Sends one number down two routes, as a plain string to the Button and inside a nested element to
// the Card, so an update has to reach both forms of children.
class CountingHost : public framework::Component {
public:
    framework::Node render() override
    {
        // Read during render, so each new render picks up the current number. A value read once at
        // construction would stay at its first state.
        const int count = host_count().get();
        return framework::el("div").children(
            framework::component<Button>(
                ButtonProps{.class_name = "counter", .children = "Count " + std::to_string(count)}),
            framework::component<Card>(
                CardProps{.class_name = "card", .children = framework::el("b").text(std::to_string(count))}));
    }
};

TEST(KitComponents, FollowTheirParentsReRenders)
{
    // Reset before mounting, because the shared signal would still hold 3 if the test were
    // repeated in the same process.
    host_count().set(0);
    TestUi ui;
    ui.mount(framework::component<CountingHost>());
    ASSERT_EQ(ui.with_class("counter")->text_content(), "Count 0");
    for (int count : {1, 2, 3}) {
        host_count().set(count);
        // Lets the pending re-render finish before the page is inspected. The nodes are then
        // looked up afresh, so the checks do not depend on whether the update kept or replaced
        // them.
        ui.settle();
        EXPECT_EQ(ui.with_class("counter")->text_content(), "Count " + std::to_string(count));
        EXPECT_EQ(ui.with_class("card")->text_content(), std::to_string(count));
    }
}

// ---- Input ----

TEST(Input, TypeDefaultsToText)
{
    struct Case {
        const char* type;
        const char* expected;
    };
    // Only the empty type is swapped for "text"; the other two rows must come through as given.
    for (const auto& c : {Case{"", "text"}, Case{"password", "password"}, Case{"email", "email"}}) {
        TestUi ui;
        ui.mount(framework::component<Input>(InputProps{.type = c.type}));
        const auto* field = first_with_tag(ui, "input");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->attribute("type")->view(), c.expected);
    }
}

TEST(Input, ClassAndAttributesInOrder)
{
    struct Case {
        const char* class_name;
        bool disabled;
        std::vector<std::string> names;
    };
    // The disabled row shows the position of the optional attribute: after the component's own
    // placeholder and before the attributes supplied by the caller. The value is in neither list
    // because it is set as a property.
    const Case cases[] = {
        {"", false, {"class", "type", "placeholder", "aria-label"}},
        {"pl-8", true, {"class", "type", "placeholder", "disabled", "aria-label"}},
    };
    for (const auto& c : cases) {
        TestUi ui;
        ui.mount(framework::component<Input>(InputProps{.class_name = c.class_name,
            .value = "abc",
            .placeholder = "Search data...",
            .disabled = c.disabled,
            .attributes = {{"aria-label", "search"}}}));
        const auto* field = first_with_tag(ui, "input");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(class_of(*field), kInputClasses + " " + c.class_name);
        EXPECT_EQ(attribute_names(*field), c.names);
        EXPECT_EQ(field->attribute("placeholder")->view(), "Search data...");
        // In the DOM the value attribute only gives a field's initial text. Once the user has
        // typed, only the property changes what is shown, so a controlled field has to use the
        // property.
        const auto* value = field->property("value");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::get<std::string>(value->value), "abc");
        EXPECT_TRUE(field->children.empty());
    }
}

TEST(Input, HandsInputAndKeyEventsToTheGivenHandlers)
{
    // One list serves both handlers, so it records their order as well as their content. It is
    // declared outside the block to outlive the handlers that refer to it.
    std::vector<std::string> heard;
    {
        TestUi ui;
        ui.mount(framework::component<Input>(
            InputProps{.oninput = [&](const framework::Event& event) { heard.push_back("input " + event.value); },
                .onkeydown = [&](const framework::Event& event) { heard.push_back("key " + event.key); }}));
        const auto* field = first_with_tag(ui, "input");
        ui.type_text(*field, "ab");
        ui.fire(*field, "keydown", key_press("Enter"));
        // Typing "ab" must give a single input event with the full text, not one per character,
        // and no key event. The extra parentheses keep the preprocessor from splitting the macro's
        // argument at the comma inside the braces.
        EXPECT_EQ(heard, (std::vector<std::string>{"input ab", "key Enter"}));
    }
    {
        // Both listeners are there without handlers, and events are simply absorbed.
        TestUi ui;
        ui.mount(framework::component<Input>(InputProps{}));
        const auto* field = first_with_tag(ui, "input");
        EXPECT_NE(field->listener("input"), nullptr);
        EXPECT_NE(field->listener("keydown"), nullptr);
        ui.type_text(*field, "x");
        ui.fire(*field, "keydown", key_press("a"));
        EXPECT_EQ(first_with_tag(ui, "input"), field);
    }
}

// Owns the text of a field, and takes only what passes its rule.
class DigitsOnly : public framework::Component {
public:
    framework::Node render() override
    {
        return framework::component<Input>(InputProps{
            .value = text.get(), .oninput = [this](const framework::Event& event) {
                // The search gives npos when no other character is found, so "12" is accepted,
                // while "12x" stops at index 2 and leaves the signal alone. Empty text also gives
                // npos, which lets the user clear the field.
                if (event.value.find_first_not_of("0123456789") == std::string::npos)
                    text.set(event.value);
            }});
    }
    framework::Signal<std::string> text{""};
};

TEST(Input, ShowsWhatItsOwnerPasses)
{
    TestUi ui;
    ui.mount(framework::component<DigitsOnly>());
    const auto* field = first_with_tag(ui, "input");
    // Finds the field again on each call and reads the property from the mounted tree. That is the
    // owner's text, not what the user sees on the page, so a rejected edit needs the further check
    // below.
    const auto shown = [&] { return std::get<std::string>(first_with_tag(ui, "input")->property("value")->value); };

    ui.type_text(*field, "12");
    EXPECT_EQ(shown(), "12");
    ui.type_text(*field, "12x");
    EXPECT_EQ(shown(), "12");
    // The page showed "12x"; the runtime must put the owner's text back.
    bool restored = false;
    // The quotes are part of the search text: a quoted "12x" does not contain a quoted "12", so
    // only an operation carrying exactly the owner's text counts.
    for (const auto& op : ui.last_ops())
        restored = restored || op.dump().find("\"12\"") != std::string::npos;
    EXPECT_TRUE(restored) << ui.last_ops().dump();
}

// ---- Card family ----

struct CardCase {
    const char* name;
    // A plain function pointer lets four different component types share one table, since lambdas
    // without captures convert to it. One that captured anything would not compile here.
    framework::Node (*place)(CardProps);
    std::string own_classes;
};

TEST(Card, EachPartIsOneDivWithItsClassesThenTheCallers)
{
    const CardCase cases[] = {
        {"Card", [](CardProps p) { return framework::component<Card>(std::move(p)); },
            "rounded-xl border border-slate-200 bg-white text-slate-950 shadow-sm dark:border-slate-800 dark:bg-slate-950 dark:text-slate-50"},
        {"CardHeader", [](CardProps p) { return framework::component<CardHeader>(std::move(p)); },
            "flex flex-col space-y-1.5 p-6"},
        {"CardTitle", [](CardProps p) { return framework::component<CardTitle>(std::move(p)); },
            "font-semibold leading-none tracking-tight"},
        {"CardContent", [](CardProps p) { return framework::component<CardContent>(std::move(p)); }, "p-6 pt-0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TestUi ui;
            ui.mount(c.place(CardProps{}));
            const auto* div = first_with_tag(ui, "div");
            ASSERT_NE(div, nullptr);
            EXPECT_EQ(class_of(*div), c.own_classes + " ") << "an empty class leaves the trailing space";
            // With default props nothing but the class may be written, so no empty or placeholder
            // attributes slip in.
            EXPECT_EQ(attribute_names(*div), std::vector<std::string>{"class"});
            EXPECT_EQ(div->text_content(), "");
        }
        {
            TestUi ui;
            ui.mount(c.place(CardProps{
                .class_name = "mb-2", .attributes = {{"data-script", "s1"}, {"title", "t"}}, .children = "body"}));
            const auto* div = first_with_tag(ui, "div");
            ASSERT_NE(div, nullptr);
            EXPECT_EQ(class_of(*div), c.own_classes + " mb-2");
            // The caller's attributes follow the class in the order they were passed.
            EXPECT_EQ(attribute_names(*div), (std::vector<std::string>{"class", "data-script", "title"}));
            EXPECT_EQ(div->text_content(), "body");
        }
    }
}

TEST(Card, ComposesAsCallersNestIt)
{
    TestUi ui;
    ui.mount(framework::component<Card>(CardProps{.class_name = "card",
        .children = framework::fragment(
            framework::component<CardHeader>(CardProps{.class_name = "header",
                .children =
                    framework::component<CardTitle>(CardProps{.class_name = "title", .children = "Calculate Mean"})}),
            framework::component<CardContent>(CardProps{.class_name = "content", .children = "df.mean()"}))}));
    const auto* card = ui.with_class("card");
    const auto* header = ui.with_class("header");
    const auto* title = ui.with_class("title");
    const auto* content = ui.with_class("content");
    // Checked together before the walks below, which read the parent of the node they are given
    // straight away.
    ASSERT_TRUE(card && header && title && content);
    // Climbs past component and fragment nodes to the nearest real element. It steps up before
    // testing, because the starting node is itself an element and would otherwise be its own
    // answer. Running out of parents gives null.
    const auto element_parent = [](const MountedNode* node) {
        do
            node = node->parent;
        while (node && node->kind != framework::Node::Kind::Element);
        return node;
    };
    // The header is placed through a component inside a fragment, so its direct parent in the
    // mounted tree need not be the card, although its parent element must be.
    EXPECT_EQ(element_parent(header), card);
    EXPECT_EQ(element_parent(title), header);
    EXPECT_EQ(element_parent(content), card);
    // Text is joined in document order with nothing in between, so the title's "Mean" runs
    // straight into "df.mean()".
    EXPECT_EQ(card->text_content(), "Calculate Meandf.mean()");
}

} // namespace
} // namespace vellora
