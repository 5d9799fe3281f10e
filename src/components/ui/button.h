#pragma once

#include "components/ui/children.h"
#include "framework/component.h"

#include <string>
#include <vector>

namespace vellora {

struct ButtonProps {
    // "default", "destructive", "outline", "secondary", "ghost" or "link"; anything else looks
    // like "default". Matched exactly, case included.
    std::string variant{};
    // "default", "sm", "lg" or "icon"; anything else is "default". Matched exactly.
    std::string size{};
    // Appended after the kit's own classes.
    std::string class_name{};
    bool disabled = false;
    framework::EventHandler onclick{};
    std::vector<framework::Attribute> attributes{};
    Children children{};
};

// A `button` element in one of the kit's looks.
class Button : public framework::ComponentWithProps<ButtonProps> {
public:
    framework::Node render() override;
};

} // namespace vellora
