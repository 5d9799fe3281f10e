#pragma once

#include "components/ui/children.h"
#include "framework/component.h"

#include <string>
#include <vector>

namespace vellora {

// The properties of every card part.
struct CardProps {
    // Appended after the part's own classes.
    std::string class_name{};
    std::vector<framework::Attribute> attributes{};
    Children children{};
};

// The card family: a caller composes Card { CardHeader { CardTitle }, CardContent }. Each part is
// one `div`; none of them checks how it is nested.
class Card : public framework::ComponentWithProps<CardProps> {
public:
    framework::Node render() override;
};

class CardHeader : public framework::ComponentWithProps<CardProps> {
public:
    framework::Node render() override;
};

class CardTitle : public framework::ComponentWithProps<CardProps> {
public:
    framework::Node render() override;
};

class CardContent : public framework::ComponentWithProps<CardProps> {
public:
    framework::Node render() override;
};

} // namespace vellora
