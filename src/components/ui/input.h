#pragma once

#include "framework/component.h"

#include <string>
#include <vector>

namespace vellora {

struct InputProps {
    // Appended after the kit's own classes.
    std::string class_name{};
    // The field's type; empty means "text".
    std::string type{};
    // What the field shows on every render: the field is controlled by its caller.
    std::string value{};
    std::string placeholder{};
    bool disabled = false;
    // Receives input events (whose `value` is the field's new text).
    framework::EventHandler oninput{};
    // Receives key-down events (whose `key` names the key).
    framework::EventHandler onkeydown{};
    std::vector<framework::Attribute> attributes{};
};

// An `input` element in the kit's look.
class Input : public framework::ComponentWithProps<InputProps> {
public:
    framework::Node render() override;
};

} // namespace vellora
