#pragma once

#include "framework/node.h"

#include <cstddef>
#include <string>
#include <utility>

namespace vellora {

// What a kit component places inside its element: one node (a fragment for several), an element
// being built, or a plain text.
//
// Nodes move rather than copy, while a component sees its properties only through a const
// reference; so the node is taken out when the component renders. Kit components read no signal,
// which means they render only when their parent hands them new properties, and new properties
// bring new children: each hand-over is rendered exactly once.
class Children {
public:
    Children() = default;
    Children(framework::Node node) : node_(std::move(node)) {}            // NOLINT(google-explicit-constructor)
    Children(framework::Element&& element) : node_(std::move(element)) {} // NOLINT(google-explicit-constructor)
    template <std::size_t Size>
    Children(const char (&literal)[Size]) : node_(framework::text(literal)) // NOLINT(google-explicit-constructor)
    {
    }
    Children(std::string text) : node_(framework::text(std::move(text))) {} // NOLINT(google-explicit-constructor)

    framework::Node take() const { return std::move(node_); }

private:
    mutable framework::Node node_;
};

} // namespace vellora
