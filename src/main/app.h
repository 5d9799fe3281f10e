#pragma once

#include "framework/component.h"

namespace vellora {

// The root component: the embedded stylesheet, then the root container holding the main layout.
class App : public framework::Component {
public:
    framework::Node render() override;
};

} // namespace vellora
