/*
 * Builds the virtual tree. The Node factories set a kind and fill just the storage that kind uses.
 * The Element methods add to one ElementData, which moves into a Node when the chain ends; each
 * returns the same builder as an rvalue, so the chain goes on without a copy.
 */
#include "framework/node.h"

#include "framework/component.h"

namespace vellora::framework {

Node Node::text(Str content)
{
    Node node;
    node.kind_ = Kind::Text;
    node.label_ = std::move(content);
    return node;
}

Node Node::element(Str tag, std::unique_ptr<ElementData> data)
{
    Node node;
    node.kind_ = Kind::Element;
    node.label_ = std::move(tag);
    node.element_ = std::move(data);
    return node;
}

Node Node::component(std::unique_ptr<ComponentSpec> spec)
{
    Node node;
    node.kind_ = Kind::Component;
    node.component_ = std::move(spec);
    return node;
}

Node Node::fragment(std::vector<Node> children)
{
    Node node;
    node.kind_ = Kind::Fragment;
    node.element_ = std::make_unique<ElementData>();
    node.element_->children = std::move(children);
    return node;
}

// Reads through the element or spec pointer, so ask before take_element_data() or
// take_component_spec() empties it. Texts, fragments and empty nodes have no key.
bool Node::has_key() const
{
    if (kind_ == Kind::Element)
        return element_->has_key;
    if (kind_ == Kind::Component)
        return component_->has_key;
    return false;
}

// The view points into this node's element data or spec and is valid only while that lives and its
// key is unchanged.
std::string_view Node::key() const
{
    if (kind_ == Kind::Element)
        return element_->key;
    if (kind_ == Kind::Component)
        return component_->key;
    return {};
}

Element&& Element::attr(Str name, Str value) &&
{
    // Does not look for an earlier entry of the same name: both are kept, and
    // MountedNode::attribute() would find the first.
    data_->attributes.push_back({std::move(name), std::move(value)});
    return std::move(*this);
}

Element&& Element::flag(Str name, bool on) &&
{
    if (on)
        data_->attributes.push_back({std::move(name), Str()});
    return std::move(*this);
}

Element&& Element::value(std::string text) &&
{
    data_->properties.push_back({"value", std::move(text)});
    return std::move(*this);
}

Element&& Element::property(Str name, bool on) &&
{
    data_->properties.push_back({std::move(name), on});
    return std::move(*this);
}

Element&& Element::on(Str type, EventHandler handler) &&
{
    data_->listeners.push_back({std::move(type), std::move(handler), kCallsHandler});
    return std::move(*this);
}

Element&& Element::stop(Str type) &&
{
    // Adds the flag to an existing listener of this type: after on(), 1 | 2 gives 3, and the
    // handler still runs. Otherwise the new entry has a null handler and leaves out kCallsHandler.
    for (auto& listener : data_->listeners) {
        if (listener.type == type) {
            listener.flags |= kStopsPropagation;
            return std::move(*this);
        }
    }
    data_->listeners.push_back({std::move(type), nullptr, kStopsPropagation});
    return std::move(*this);
}

Element&& Element::key(std::string key) &&
{
    data_->key = std::move(key);
    // Kept apart from the text, so an empty string still counts as a key.
    data_->has_key = true;
    return std::move(*this);
}

Element&& Element::child(Node node) &&
{
    data_->children.push_back(std::move(node));
    return std::move(*this);
}

Element&& Element::children(std::vector<Node> nodes) &&
{
    // Takes the whole vector over when nothing was added yet; otherwise appends, so children added
    // earlier in the chain stay in front.
    if (data_->children.empty()) {
        data_->children = std::move(nodes);
    } else {
        for (auto& node : nodes)
            data_->children.push_back(std::move(node));
    }
    return std::move(*this);
}

} // namespace vellora::framework
