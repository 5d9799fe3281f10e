#pragma once

#include "framework/mounted_node.h"
#include "framework/page_transport.h"
#include "framework/ui_runtime.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellora::testing_support {

// A page stand-in for component tests: records the batches the runtime sends and plays page
// events into it the way the page script does (walking up from the target, collecting listeners
// until one stops the event).
class TestPage final : public framework::PageTransport {
public:
    void send_to_page(std::string message) override
    {
        batches.push_back(std::move(message));
        if (on_batch)
            on_batch();
    }
    void set_receiver(Receiver receiver) override { receiver_ = std::move(receiver); }

    void deliver(std::string_view message)
    {
        if (receiver_)
            receiver_(message);
    }

    std::vector<std::string> batches;
    // Called after each batch arrives: a test can look at the rendered tree as the page saw it.
    std::function<void()> on_batch;

private:
    Receiver receiver_;
};

struct EventDetails {
    double client_x = 0;
    double screen_x = 0;
    int button = 0;
    std::string key{};
    std::string value{};
    double scroll_top = 0;
    double client_height = 0;
    double height = 0;
    double next_sibling_offset = 0;
};

// A mounted component tree with its page, plus lookups over the rendered tree.
class TestUi {
public:
    TestUi();
    ~TestUi();

    framework::UiRuntime& runtime() { return *runtime_; }
    TestPage& page() { return page_; }

    // Mounts `root` and tells the runtime the page is ready.
    void mount(framework::Node root);

    const framework::MountedNode& root() { return runtime_->root(); }

    // The first element (document order) that satisfies `match`, or nullptr.
    const framework::MountedNode* find(const std::function<bool(const framework::MountedNode&)>& match);
    std::vector<const framework::MountedNode*> find_all(const std::function<bool(const framework::MountedNode&)>& match);
    // Elements whose class attribute is exactly / contains the class `name` / whose text is `text`.
    const framework::MountedNode* by_class(std::string_view exact_class);
    const framework::MountedNode* with_class(std::string_view one_class);
    const framework::MountedNode* by_text(std::string_view text, std::string_view tag = {});

    // Plays a DOM event on `target` as the page would, then settles.
    void fire(const framework::MountedNode& target, std::string type, EventDetails details = {});
    void click(const framework::MountedNode& target) { fire(target, "click"); }
    // Delivers the event and lets the runtime answer it, but leaves tasks where they are: for
    // tests that need a second event in while the first one's work is still under way.
    void send(const framework::MountedNode& target, std::string type, EventDetails details = {});
    void type_text(const framework::MountedNode& field, std::string value);

    // Runs the executor until nothing is left to do short of waiting for time to pass (timers
    // fire only when a test moves the clock).
    void settle();

    // The operations of the last batch the page received.
    nlohmann::json last_ops() const;

private:
    TestPage page_;
    std::unique_ptr<framework::UiRuntime> runtime_;
    std::uint64_t next_seq_ = 1;
};

// The first component instance of type C in the tree below `node`, or nullptr.
template <class C>
const C* instance_of(const framework::MountedNode& node)
{
    if (node.component) {
        if (const auto* found = dynamic_cast<const C*>(node.component.get()))
            return found;
    }
    for (const auto& child : node.children) {
        if (const auto* found = instance_of<C>(*child))
            return found;
    }
    return nullptr;
}

// The element children of `node` as the page has them (components and fragments see-through).
std::vector<const framework::MountedNode*> element_children(const framework::MountedNode& node);

} // namespace vellora::testing_support
