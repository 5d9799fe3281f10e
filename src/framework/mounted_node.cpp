/*
 * Looks things up in a mounted tree. The finders scan one node's own element data and return a
 * pointer to the first match, or null when there is no match or no element data. The pointer
 * refers into the node's vectors, so it must not be kept across a change to them.
 */
#include "framework/mounted_node.h"

namespace vellora::framework {

const Str* MountedNode::attribute(std::string_view name) const
{
    if (!element)
        return nullptr;
    for (const auto& attribute : element->attributes) {
        if (attribute.name == name)
            return &attribute.value;
    }
    return nullptr;
}

const Property* MountedNode::property(std::string_view name) const
{
    if (!element)
        return nullptr;
    for (const auto& property : element->properties) {
        if (property.name == name)
            return &property;
    }
    return nullptr;
}

const Listener* MountedNode::listener(std::string_view type) const
{
    if (!element)
        return nullptr;
    for (const auto& listener : element->listeners) {
        if (listener.type == type)
            return &listener;
    }
    return nullptr;
}

namespace {
// Goes depth first, which gives document order; nodes of other kinds add only what their children
// hold.
void append_text(const MountedNode& node, std::string& out)
{
    if (node.kind == Node::Kind::Text) {
        out += node.label.view();
        return;
    }
    for (const auto& child : node.children)
        append_text(*child, out);
}
} // namespace

std::string MountedNode::text_content() const
{
    std::string out;
    append_text(*this, out);
    return out;
}

} // namespace vellora::framework
