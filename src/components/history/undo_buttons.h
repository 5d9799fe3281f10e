#pragma once

#include "framework/component.h"

namespace vellora {

// The header's undo and redo buttons, each disabled when there is nowhere to go, and the notice
// of steps that can no longer be undone.
class UndoButtons : public framework::Component {
public:
    framework::Node render() override;
};

} // namespace vellora
