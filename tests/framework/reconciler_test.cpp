// The reconciler, two ways: the patches it writes for a table of before/after trees, applied by
// the page runtime in a real DOM (jsdom), must give exactly the after tree; and for the cases
// where the amount of work matters, the exact operations are checked.
#include "framework/component.h"
#include "framework/page_runtime_script.h"
#include "support/test_page.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

namespace vellora::framework {
namespace {

using nlohmann::json;
using testing_support::TestUi;

// The step a scene is drawn for: 0 gives the tree before, 1 the tree after. SceneHost, Toggle and
// Grower read it while rendering, so setting it is what makes the mounted tree render again.
Signal<int>& step()
{
    static Signal<int> value{0};
    return value;
}

using Scene = Node (*)(int step);
// Must be set before a SceneHost renders, as render() calls it unchecked; record() does that
// first.
Scene current_scene = nullptr;

// Turns a plain scene function into a component, so that its read of step() subscribes it and the
// scene is drawn again when the step changes.
class SceneHost : public Component {
public:
    Node render() override { return current_scene(step().get()); }
};

// Components that appear inside scenes.
class Toggle : public Component {
public:
    // Nothing at step 0, one element at step 1. The build() gives both arms of the conditional the
    // type Node.
    Node render() override { return step().get() == 0 ? Node() : el("b").text("shown").build(); }
};
class Grower : public Component {
public:
    // Renders 2 * step + 1 items side by side with no element around them: just "0" at step 0,
    // then "0", "1" and "2" at step 1.
    Node render() override
    {
        std::vector<Node> items;
        for (int i = 0; i <= step().get() * 2; ++i)
            items.push_back(el("i").text(std::to_string(i)));
        return fragment(std::move(items));
    }
};
class Alpha : public Component {
public:
    Node render() override { return el("em").cls("alpha").text("alpha"); }
};
class Beta : public Component {
public:
    // Two top-level nodes, an element and a bare text, where Alpha has one; swapping the two
    // changes how many DOM nodes the component's place holds.
    Node render() override { return fragment(el("strong").text("beta"), text(" tail")); }
};
class Item : public ComponentWithProps<std::string> {
public:
    Node render() override { return el("li").text(props()); }
};

// Builds a list with one keyed item per entry, in the given order; key "a" shows "item a". With
// as_components the key sits on an Item component instead of on the li itself, so moving an entry
// means moving a component.
Node list_of(const std::vector<std::string>& keys, bool as_components = false)
{
    std::vector<Node> items;
    for (const auto& key : keys) {
        if (as_components)
            items.push_back(keyed_component<Item>(key, "item " + key));
        else
            items.push_back(el("li").key(key).text("item " + key));
    }
    return el("ul").children(std::move(items));
}

// The scene is a plain function pointer, so its lambda can't capture anything. The name is also
// the key under which the DOM harness reports the result, so two cases must not share one.
struct Case {
    const char* name;
    Scene scene;
};

// Each scene must depend on nothing but its argument and step(): it is rendered through the
// runtime for the patches, then called once more by record() for the expected tree.
const std::array kCases = {
    Case{"attributes change, go and come",
        [](int s) -> Node {
            if (s == 0)
                return el("div").cls("a").title("x").attr("data-keep", "same");
            // The class changes, the title goes and data-new comes, while data-keep has the same
            // value but a different place in the order.
            return el("div").attr("data-keep", "same").cls("b").attr("data-new", "1");
        }},
    Case{"text changes", [](int s) -> Node { return el("p").text(s ? "world" : "hello"); }},
    Case{"unkeyed children grow and shrink",
        [](int s) -> Node {
            if (s == 0)
                return el("ul").children(el("li").text("a"), el("li").text("b"));
            // "x" lands between "a" and "b", and "c" at the end, so without keys an item's
            // position no longer tells which old item it was.
            return el("ul").children(el("li").text("a"), el("li").text("x"), el("li").text("b"), el("li").text("c"));
        }},
    Case{"unkeyed children shrink",
        [](int s) -> Node {
            if (s == 0)
                return el("ul").children(el("li").text("a"), el("li").text("b"), el("li").text("c"));
            // The survivor carries the text of the last old item, not the first, so cutting off
            // the tail alone would leave the wrong text.
            return el("ul").children(el("li").text("c"));
        }},
    Case{"keyed children insert, remove and reorder",
        [](int s) -> Node {
            // Every kind of change at once: "e" moves to the front, "b" and "c" trade places, "d"
            // goes and "f" is new.
            return s == 0 ? list_of({"a", "b", "c", "d", "e"}) : list_of({"e", "a", "c", "b", "f"});
        }},
    Case{"keyed children reverse",
        [](int s) -> Node {
            // No two items keep their relative order, so at most one of the six can stay where it
            // is.
            return s == 0 ? list_of({"1", "2", "3", "4", "5", "6"}) : list_of({"6", "5", "4", "3", "2", "1"});
        }},
    Case{"keyed children from none",
        [](int s) -> Node {
            return s == 0 ? list_of({}) : list_of({"a", "b"});
        }},
    Case{"keyed children to none",
        [](int s) -> Node {
            return s == 0 ? list_of({"a", "b"}) : list_of({});
        }},
    // A component's mistake, logged; the page must still show exactly the new list.
    Case{"keyed children with a repeated key",
        [](int s) -> Node {
            // Three distinct keys but five items: "c" and "a" come twice, and the expected tree
            // holds all five.
            return s == 0 ? list_of({"a", "b", "c"}) : list_of({"c", "a", "c", "b", "a"});
        }},
    Case{"keyed components reorder",
        [](int s) -> Node {
            // "a", "b" and "d" stay but in reverse order, "c" goes and "x" is new.
            return s == 0 ? list_of({"a", "b", "c", "d"}, true) : list_of({"d", "b", "a", "x"}, true);
        }},
    Case{"component swap in the middle",
        [](int s) -> Node {
            // One node gives way to two, and both must land before the "after" span.
            return el("div").children(
                el("span").text("before"), s == 0 ? component<Alpha>() : component<Beta>(), el("span").text("after"));
        }},
    Case{"fragment component swapped for element component",
        [](int s) -> Node {
            return el("div").children(
                el("span").text("before"), s == 0 ? component<Beta>() : component<Alpha>(), el("span").text("after"));
        }},
    Case{"tag swap keeps the place",
        [](int s) -> Node {
            // Same text under another tag: the new element has to take the middle place, not the
            // end.
            return el("div").children(
                el("i").text("1"), s == 0 ? el("div").text("x") : el("section").text("x"), el("i").text("3"));
        }},
    Case{"empty becomes an element in the middle",
        [](int) -> Node { return el("div").children(el("span").text("a"), component<Toggle>(), el("span").text("c")); }},
    Case{"fragment grows in the middle",
        [](int) -> Node {
            // The scene ignores its argument; the change comes from Grower's own read of step().
            // Its two extra items must go in before "end".
            return el("div").children(el("span").text("start"), component<Grower>(), el("span").text("end"));
        }},
    Case{"nested fragments at the end of a keyed list",
        [](int s) -> Node {
            std::vector<Node> rows;
            rows.push_back(el("p").key("k1").text("one"));
            // An unkeyed fragment among keyed rows. At step 1 Grower goes from one node to three
            // and Toggle from none to one, while "k0" is put in front of it all.
            rows.push_back(fragment(component<Grower>(), component<Toggle>()));
            if (s)
                rows.insert(rows.begin(), el("p").key("k0").text("zero"));
            return el("section").children(std::move(rows));
        }},
    Case{"element and text swap",
        [](int s) -> Node {
            return el("div").children(s == 0 ? text("plain") : el("b").text("bold").build(), el("i").text("end"));
        }},
    Case{"svg stays svg",
        [](int s) -> Node {
            // The circle is created by the update inside an svg that already exists, so it must
            // still be made as an SVG element; describe() marks it as one.
            return el("div").children(
                el("svg")
                    .attr("viewBox", "0 0 24 24")
                    .children(
                        el("path").attr("d", s ? "M1 1" : "M0 0"), s ? el("circle").attr("r", "2").build() : Node()));
        }},
    Case{"field value and listeners",
        [](int s) -> Node {
            // The value changes while the listeners are exchanged: "input" goes and a stopped
            // "click" comes.
            auto field = el("input").attr("type", "text").value(s ? "after" : "before");
            if (s == 0)
                return std::move(field).on("input", [](const Event&) {});
            return std::move(field).stop("click");
        }},
    Case{"select value follows its options",
        [](int s) -> Node {
            // The options are the same at both steps; only the selected value goes from "en" to
            // "zh".
            return el("select")
                .children(
                    el("option").attr("value", "en").text("English"), el("option").attr("value", "zh").text("Chinese"))
                .value(s ? "zh" : "en");
        }},
    Case{"rows with moves and changes at once",
        [](int s) -> Node {
            std::vector<Node> rows;
            // Rows 3, 5 and 6 go, 9 is new, and 8, 2, 7, 4 and 1 stay in a new order with their
            // second cell changing from "old" to "new".
            const std::vector<int> order =
                s == 0 ? std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8} : std::vector<int>{8, 2, 7, 4, 1, 9};
            for (int row : order) {
                rows.push_back(
                    el("tr")
                        .key(std::to_string(row))
                        .cls(row % 2 ? Str("odd") : Str("even"))
                        .children(el("td").text(std::to_string(row)), el("td").text(s ? Str("new") : Str("old"))));
            }
            return el("table").child(el("tbody").children(std::move(rows)));
        }},
};

// Writes the tree a node stands for as JSON, without going through the reconciler, so that the
// harness has something independent to compare the DOM with. Fragments and components add their
// content straight to the parent's array, as they have no DOM element of their own, and an empty
// node adds nothing.
void describe(Node&& node, json& out, bool in_svg)
{
    switch (node.kind()) {
    case Node::Kind::Empty:
        return;
    case Node::Kind::Text:
        out.push_back({{"text", std::string(node.label().view())}});
        return;
    case Node::Kind::Fragment:
        for (auto& child : node.element_data()->children)
            describe(std::move(child), out, in_svg);
        return;
    case Node::Kind::Component: {
        // The component is rendered directly, not mounted. Toggle and Grower read step()
        // themselves, so the result is the after tree only while step() is still 1.
        auto instance = node.component_spec()->create();
        describe(instance->render(), out, in_svg);
        return;
    }
    case Node::Kind::Element: {
        const std::string tag(node.label().view());
        // Passed down to the children, so a path within an svg is marked as well as the svg
        // itself.
        const bool svg = in_svg || tag == "svg";
        json attrs = json::object();
        for (const auto& attribute : node.element_data()->attributes)
            attrs[std::string(attribute.name.view())] = std::string(attribute.value.view());
        json children = json::array();
        for (auto& child : node.element_data()->children)
            describe(std::move(child), children, svg);
        json element = {{"tag", tag}, {"attrs", attrs}, {"children", children}};
        if (svg)
            element["svg"] = true;
        // The value is a property rather than an attribute, so it is described apart from attrs;
        // it must hold a string.
        for (const auto& property : node.element_data()->properties) {
            if (property.name == "value")
                element["value"] = std::get<std::string>(property.value);
        }
        out.push_back(element);
        return;
    }
    }
}

// nlohmann::json's destructor allocates while it flattens nested values, so clang-tidy sees a
// possible throw in this record's implicit members; nothing of ours can throw there.
struct Recorded { // NOLINT(bugprone-exception-escape)
    // The batches sent to the page, as JSON texts in order: the mount's first, then the update's
    // if there was one.
    std::vector<std::string> batches;
    json expected;
};

// Runs one scene from step 0 to step 1 and keeps both what the page was sent and the tree it
// should end up with.
Recorded record(Scene scene)
{
    current_scene = scene;
    // The case before left the step at 1, so it goes back to 0 before the mount; otherwise the
    // first batch would already show the after tree.
    step().set(0);
    Recorded recorded;
    {
        TestUi ui;
        ui.mount(component<SceneHost>());
        step().set(1);
        ui.settle();
        // Copied here because the page goes away with ui at the end of this block.
        recorded.batches = ui.page().batches;
    }
    recorded.expected = json::array();
    // Relies on the step still being 1, for the components inside the scene.
    describe(scene(1), recorded.expected, false);
    return recorded;
}

// Runs a shell command and returns what it wrote to standard output, or an empty string if it
// could not be started. The exit status is not passed on, so the caller judges by the output.
std::string run_command(const std::string& command)
{
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return output;
    std::array<char, 4096> buffer{};
    // A count of 0, at the end of the output, ends the loop; a short read appends just the bytes
    // it got.
    while (const auto read = fread(buffer.data(), 1, buffer.size(), pipe.get()))
        output.append(buffer.data(), read);
    return output;
}

TEST(Reconciler, PatchesAppliedInARealDomGiveTheNewTree)
{
#ifdef _WIN32
    GTEST_SKIP() << "applies the patches in Node's DOM harness, which the Windows test run (under Wine) does not have";
#endif
    json cases = json::array();
    for (const auto& entry : kCases) {
        auto recorded = record(entry.scene);
        cases.push_back({{"name", entry.name}, {"batches", recorded.batches}, {"expected", recorded.expected}});
    }
    const std::string cases_path = ::testing::TempDir() + "reconciler_cases.json";
    const std::string runtime_path = ::testing::TempDir() + "page_runtime.js";
    // The unnamed streams close at the end of their statements, so both files are fully written
    // before node starts.
    std::ofstream(cases_path) << cases.dump();
    std::ofstream(runtime_path) << page_runtime_script;

    // The source directory is a string literal joined to its neighbours at compile time. The
    // assignment in front sets the variable for this one command.
    const std::string command =
        "VELLORA_NODE_MODULES=" VELLORA_SOURCE_DIR "/node_modules node " VELLORA_SOURCE_DIR
        "/tests/framework/apply_patches.js " +
        cases_path + " " + runtime_path;
    const auto output = run_command(command);
    // With exceptions off, output that isn't JSON gives a discarded value, which is no object, so
    // the assertion below can print the raw output.
    const auto results = json::parse(output, nullptr, false);
    ASSERT_TRUE(results.is_object()) << "the DOM harness failed: " << output;
    // A case the harness left out reads as "missing" and fails under its own name.
    for (const auto& entry : kCases)
        EXPECT_EQ(results.value(entry.name, "missing"), "ok") << entry.name;
}

// The operations of the update batch only.
json update_ops(Scene scene)
{
    const auto recorded = record(scene);
    // A lone batch is the mount's, meaning the update sent nothing; without this check the mount's
    // operations would be taken for the update's.
    if (recorded.batches.size() < 2)
        return json::array();
    return json::parse(recorded.batches.back())["ops"];
}

std::vector<std::string> numbered(int count)
{
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(std::to_string(i));
    return keys;
}

TEST(Reconciler, MovingTheLastItemToTheFrontIsOneMove)
{
    // Moving "a", "b" and "c" behind "d" would give the same DOM in three operations, so only the
    // count shows that the shorter way was taken.
    const auto ops = update_ops([](int s) -> Node {
        return s == 0 ? list_of({"a", "b", "c", "d"}) : list_of({"d", "a", "b", "c"});
    });
    ASSERT_EQ(ops.size(), 1u) << ops.dump();
    EXPECT_EQ(ops[0][0], "m");
}

TEST(Reconciler, AnUnchangedTreeWritesNothing)
{
    // SceneHost still renders again when the step changes, so all 100 rows are compared and found
    // equal.
    const auto ops = update_ops([](int) -> Node { return list_of(numbered(100)); });
    EXPECT_TRUE(ops.empty()) << ops.dump();
}

TEST(Reconciler, HidingHalfTheRowsOnlyRemovesThem)
{
    const auto ops = update_ops([](int s) -> Node {
        auto keys = numbered(100);
        if (s) {
            std::vector<std::string> even;
            // Keys 0, 2, up to 98 stay, which leaves the 50 odd ones to remove. The kept rows are
            // still in order, so none should move.
            for (std::size_t i = 0; i < keys.size(); i += 2)
                even.push_back(keys[i]);
            keys = even;
        }
        return list_of(keys);
    });
    ASSERT_EQ(ops.size(), 50u);
    for (const auto& op : ops)
        EXPECT_EQ(op[0], "d");
}

TEST(Reconciler, ShowingAnEmptySlotInsertsBeforeItsNextSibling)
{
    const auto ops = update_ops([](int) -> Node {
        return el("div").children(el("span").text("a"), component<Toggle>(), el("span").text("c"));
    });
    ASSERT_EQ(ops.size(), 1u) << ops.dump();
    EXPECT_EQ(ops[0][0], "c");
    // The third field names the node to insert before, and 0 there would mean appending, which
    // would put the element after "c".
    EXPECT_NE(ops[0][2], 0) << "inserted before the next sibling, not appended";
}

} // namespace
} // namespace vellora::framework
