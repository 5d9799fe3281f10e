#pragma once

#include "framework/node.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::framework {

class Component;

// One node of the tree as it stands on the page: what the reconciler diffs the next render
// against. Element and text nodes carry the id their DOM node has in the page.
struct MountedNode {
    Node::Kind kind = Node::Kind::Empty;
    std::uint32_t dom_id = 0;
    MountedNode* parent = nullptr;
    std::uint32_t index_in_parent = 0;
    std::string key;
    bool has_key = false;

    Str label;                            // element tag or text content
    std::unique_ptr<ElementData> element; // attributes, properties, listeners (children live below)
    const void* component_type = nullptr;
    // Declared before `children` so that children (and their component instances) go first.
    std::unique_ptr<Component> component;
    std::vector<std::unique_ptr<MountedNode>> children;

    // Read-only helpers for tests and tools.
    std::string_view tag() const { return kind == Node::Kind::Element ? label.view() : std::string_view(); }
    const Str* attribute(std::string_view name) const;
    const Property* property(std::string_view name) const;
    const Listener* listener(std::string_view type) const;
    // The concatenated text of every text node below, in document order.
    std::string text_content() const;
};

// Calls `visit` for each node at the top of `node` that has a DOM node of its own, in document
// order: components and fragments are see-through.
template <class Visit>
void for_each_dom_root(const MountedNode& node, Visit&& visit)
{
    switch (node.kind) {
    case Node::Kind::Element:
    case Node::Kind::Text:
        visit(node);
        return;
    case Node::Kind::Empty:
        return;
    case Node::Kind::Component:
    case Node::Kind::Fragment:
        for (const auto& child : node.children)
            for_each_dom_root(*child, visit);
        return;
    }
}

} // namespace vellora::framework
