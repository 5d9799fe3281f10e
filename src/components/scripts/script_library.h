#pragma once

#include "framework/component.h"

namespace vellora {

// Holds its pane's place in the main layout; it shows nothing yet.
class ScriptLibrary : public framework::Component {
public:
    framework::Node render() override;
};

} // namespace vellora
