/*
 * Plays the browser's part for a UiRuntime in component tests. Mounting hands over the tree and
 * reports the page as ready; lookups then walk the mounted nodes, and events are turned into the
 * JSON messages a page would send. The runtime's work runs on the shared test executor, so results
 * are looked at after settling.
 */
#include "support/test_page.h"

#include "support/test_executor.h"

#include <sstream>

namespace vellora::testing_support {

using framework::MountedNode;
using framework::Node;

TestUi::TestUi() : runtime_(std::make_unique<framework::UiRuntime>(page_)) {}

TestUi::~TestUi()
{
    // The runtime goes first, then the tasks it leaves behind are run while page_ still exists, so
    // they do not spill into the next test on the same executor.
    runtime_.reset();
    executor().run_until_idle();
}

void TestUi::mount(Node root)
{
    runtime_->mount(std::move(root));
    page_.deliver(R"({"k":"ready"})");
    settle();
}

void TestUi::settle() { executor().run_until_quiet(); }

namespace {
// Visits a node before its children, which gives document order. Components and fragments never
// match themselves but are searched through.
void collect(const MountedNode& node, const std::function<bool(const MountedNode&)>& match,
    std::vector<const MountedNode*>& out, bool first_only)
{
    if (first_only && !out.empty())
        return;
    if (node.kind == Node::Kind::Element && node.dom_id != 0 && match(node))
        out.push_back(&node);
    for (const auto& child : node.children)
        collect(*child, match, out, first_only);
}

bool has_class(const MountedNode& node, std::string_view wanted)
{
    const auto* value = node.attribute("class");
    if (!value)
        return false;
    // Splits on whitespace, so "btn" is found in "btn primary" but not in "btn-large".
    std::istringstream classes{std::string(value->view())};
    std::string one;
    while (classes >> one) {
        if (one == wanted)
            return true;
    }
    return false;
}
} // namespace

const MountedNode* TestUi::find(const std::function<bool(const MountedNode&)>& match)
{
    std::vector<const MountedNode*> found;
    collect(root(), match, found, true);
    return found.empty() ? nullptr : found.front();
}

std::vector<const MountedNode*> TestUi::find_all(const std::function<bool(const MountedNode&)>& match)
{
    std::vector<const MountedNode*> found;
    collect(root(), match, found, false);
    return found;
}

const MountedNode* TestUi::by_class(std::string_view exact_class)
{
    return find([&](const MountedNode& node) {
        const auto* value = node.attribute("class");
        return value && value->view() == exact_class;
    });
}

const MountedNode* TestUi::with_class(std::string_view one_class)
{
    return find([&](const MountedNode& node) { return has_class(node, one_class); });
}

const MountedNode* TestUi::by_text(std::string_view text, std::string_view tag)
{
    // When nested elements have the same text the outermost is found first; give a tag to reach an
    // inner one.
    return find(
        [&](const MountedNode& node) { return (tag.empty() || node.tag() == tag) && node.text_content() == text; });
}

void TestUi::fire(const MountedNode& target, std::string type, EventDetails details)
{
    send(target, std::move(type), std::move(details));
    settle();
}

void TestUi::send(const MountedNode& target, std::string type, EventDetails details)
{
    nlohmann::json ids = nlohmann::json::array();
    // Collects ids from the target outwards. With handlers on a button 7 inside a div 3 the list
    // is [7, 3], or [7] if the button's listener stops propagation.
    for (const MountedNode* node = &target; node; node = node->parent) {
        // The page tells each measured element of its own size alone.
        if (type == "measure" && node != &target)
            break;
        if (node->kind != Node::Kind::Element)
            continue;
        const auto* listener = node->listener(type);
        if (!listener)
            continue;
        // The id is added before the stop check, so a listener that both handles and stops is
        // still called; one that only stops ends the walk without adding an id.
        if (listener->flags & framework::kCallsHandler)
            ids.push_back(node->dom_id);
        if (listener->flags & framework::kStopsPropagation)
            break;
    }
    // With no handler on the path nothing is sent and no sequence number is used up.
    if (ids.empty())
        return;
    nlohmann::json message = {
        {"k", "ev"},
        {"seq", next_seq_++},
        {"type", type},
        {"ids", ids},
        {"tid", target.dom_id},
        {"x", details.client_x},
        {"sx", details.screen_x},
        {"b", details.button},
        {"key", details.key},
        {"v", details.value},
        {"c", false},
        {"st", details.scroll_top},
        {"ch", details.client_height},
        {"h", details.height},
        {"ns", details.next_sibling_offset},
    };
    page_.deliver(message.dump());
}

void TestUi::type_text(const MountedNode& field, std::string value)
{
    EventDetails details;
    details.value = std::move(value);
    fire(field, "input", details);
}

std::vector<const MountedNode*> element_children(const MountedNode& node)
{
    std::vector<const MountedNode*> found;
    for (const auto& child : node.children) {
        // A div holding a component with two spans, a text and a p yields span, span, p.
        if (child->kind == Node::Kind::Element)
            found.push_back(child.get());
        else if (child->kind == Node::Kind::Component || child->kind == Node::Kind::Fragment)
            for (const auto* inner : element_children(*child))
                found.push_back(inner);
    }
    return found;
}

nlohmann::json TestUi::last_ops() const
{
    // Before the first batch this is an empty array, so callers can check its size without a
    // special case.
    if (page_.batches.empty())
        return nlohmann::json::array();
    return nlohmann::json::parse(page_.batches.back())["ops"];
}

} // namespace vellora::testing_support
