#pragma once

#include "framework/event.h"
#include "python_engine/data_history.h"

#include <optional>

namespace vellora {

// The move a key press asks for: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo. Not in a text
// field, whose own undo those keys are.
std::optional<HistoryMove> shortcut_move(const framework::Event& event);

} // namespace vellora
