/*
 * Feeds hand-built keydown events to shortcut_move and compares the move it returns, with no page
 * mounted.
 */
#include "components/history/undo_shortcuts.h"

#include <gtest/gtest.h>

#include <optional>

namespace vellora {
namespace {

// An empty expected means that the key is no history move.
struct KeyCase {
    const char* key;
    bool ctrl;
    bool shift;
    bool alt;
    bool in_text_field;
    std::optional<HistoryMove> expected;
};

TEST(UndoShortcuts, MapKeysToMoves)
{
    // The shift flag decides, not only the letter's case: "Y" with ctrl alone is a redo, but with
    // ctrl and shift it is nothing, while "Z" with ctrl and shift is a redo.
    const KeyCase cases[] = {
        {"z", true, false, false, false, HistoryMove::undo},
        {"Z", true, true, false, false, HistoryMove::redo},
        {"y", true, false, false, false, HistoryMove::redo},
        {"Y", true, false, false, false, HistoryMove::redo}, // Caps Lock on
        {"Y", true, true, false, false, std::nullopt},
        {"z", false, false, false, false, std::nullopt},
        {"z", true, false, true, false, std::nullopt},
        {"z", true, false, false, true, std::nullopt}, // a field's own undo
        {"x", true, false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        framework::Event event;
        event.type = "keydown";
        event.key = c.key;
        event.ctrl = c.ctrl;
        event.shift = c.shift;
        event.alt = c.alt;
        event.in_text_field = c.in_text_field;
        // One assertion serves every row, so the message spells out the inputs of the row that
        // failed.
        EXPECT_EQ(shortcut_move(event), c.expected)
            << c.key << " ctrl " << c.ctrl << " shift " << c.shift << " alt " << c.alt << " field " << c.in_text_field;
    }
}

} // namespace
} // namespace vellora
