#pragma once

#include "framework/event.h"
#include "framework/str.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vellora::framework {

class Component;
class Node;

struct Attribute {
    Str name;
    Str value;
};

// A DOM property set by assignment rather than as an attribute: a field's `value` (so a
// controlled field shows what the component passes), `checked`, `selected`.
struct Property {
    Str name;
    std::variant<std::string, bool> value;
};

enum ListenerFlags : std::uint8_t {
    kCallsHandler = 1,     // deliver the event to the C++ handler
    kStopsPropagation = 2, // ancestors' listeners for this event type do not see it
    kPreventsDefault = 4,  // the page cancels the browser's default action
};

struct Listener {
    Str type;
    EventHandler handler;
    std::uint8_t flags = kCallsHandler;
};

struct ElementData {
    std::string key;
    bool has_key = false;
    std::vector<Attribute> attributes;
    std::vector<Property> properties;
    std::vector<Listener> listeners;
    std::vector<Node> children;
};

// How to make or update one component instance; built by component<C>(...) in component.h.
class ComponentSpec {
public:
    explicit ComponentSpec(const void* type) : type(type) {}
    virtual ~ComponentSpec() = default;

    // Makes the instance with this spec's properties.
    virtual std::unique_ptr<Component> create() = 0;
    // Hands this spec's properties to an existing instance of the same type; true when they differ
    // from what it had (so it must render again).
    virtual bool update(Component& instance) = 0;

    const void* type;
    std::string key;
    bool has_key = false;
};

// One node of a virtual DOM tree: nothing, a text, an element, a component or a fragment (a list
// of siblings without an element of their own). Nodes are built, handed to the reconciler and
// consumed; they move, they do not copy.
class Node {
public:
    enum class Kind : std::uint8_t { Empty, Text, Element, Component, Fragment };

    Node() = default;
    Node(Node&&) noexcept = default;
    Node& operator=(Node&&) noexcept = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    static Node text(Str content);
    static Node element(Str tag, std::unique_ptr<ElementData> data);
    static Node component(std::unique_ptr<ComponentSpec> spec);
    static Node fragment(std::vector<Node> children);

    Kind kind() const { return kind_; }
    // The tag of an element or the content of a text.
    const Str& label() const { return label_; }
    ElementData* element_data() const { return element_.get(); }
    ComponentSpec* component_spec() const { return component_.get(); }

    Str take_label() { return std::move(label_); }
    std::unique_ptr<ElementData> take_element_data() { return std::move(element_); }
    std::unique_ptr<ComponentSpec> take_component_spec() { return std::move(component_); }

    bool has_key() const;
    std::string_view key() const;

private:
    Kind kind_ = Kind::Empty;
    Str label_;
    std::unique_ptr<ElementData> element_; // also holds a fragment's children
    std::unique_ptr<ComponentSpec> component_;
};

// Builds an element with chained calls: `el("div").cls("p-4").on("click", f).child(...)`.
class Element {
public:
    explicit Element(Str tag) : tag_(std::move(tag)), data_(std::make_unique<ElementData>()) {}

    Element&& attr(Str name, Str value) &&;
    Element&& cls(Str value) && { return std::move(*this).attr("class", std::move(value)); }
    Element&& style(Str value) && { return std::move(*this).attr("style", std::move(value)); }
    Element&& title(Str value) && { return std::move(*this).attr("title", std::move(value)); }
    // A boolean attribute: present (with an empty value) only while `on` holds.
    Element&& flag(Str name, bool on) &&;
    Element&& disabled(bool on) && { return std::move(*this).flag("disabled", on); }

    Element&& value(std::string text) &&;
    Element&& property(Str name, bool on) &&;

    Element&& on(Str type, EventHandler handler) &&;
    // Keeps events of `type` from reaching listeners further up, without handling them here.
    Element&& stop(Str type) &&;

    Element&& key(std::string key) &&;

    Element&& child(Node node) &&;
    Element&& children(std::vector<Node> nodes) &&;
    template <class... Nodes>
    Element&& children(Nodes&&... nodes) &&
    {
        (data_->children.push_back(Node(std::forward<Nodes>(nodes))), ...);
        return std::move(*this);
    }
    Element&& text(Str content) && { return std::move(*this).child(Node::text(std::move(content))); }

    operator Node() && { return Node::element(std::move(tag_), std::move(data_)); } // NOLINT
    Node build() && { return Node::element(std::move(tag_), std::move(data_)); }

private:
    Str tag_;
    std::unique_ptr<ElementData> data_;
};

inline Element el(Str tag) { return Element(std::move(tag)); }
inline Node text(Str content) { return Node::text(std::move(content)); }

template <class... Nodes>
Node fragment(Nodes&&... nodes)
{
    std::vector<Node> children;
    children.reserve(sizeof...(nodes));
    (children.push_back(Node(std::forward<Nodes>(nodes))), ...);
    return Node::fragment(std::move(children));
}
inline Node fragment(std::vector<Node> children) { return Node::fragment(std::move(children)); }

} // namespace vellora::framework
