/*
 * Turns a key-down event into an undo or redo move, or into nothing when the keys ask for neither.
 */
#include "components/history/undo_shortcuts.h"

namespace vellora {

std::optional<HistoryMove> shortcut_move(const framework::Event& event)
{
    if (event.type != "keydown" || !event.ctrl || event.alt || event.in_text_field)
        return std::nullopt;
    // Shift or Caps Lock can make the letter arrive as a capital, so both cases count.
    if (event.key == "z" || event.key == "Z")
        return event.shift ? HistoryMove::redo : HistoryMove::undo;
    if ((event.key == "y" || event.key == "Y") && !event.shift)
        return HistoryMove::redo;
    return std::nullopt;
}

} // namespace vellora
