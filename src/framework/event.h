#pragma once

#include <functional>
#include <string>

namespace vellora::framework {

// What the page tells a handler about a DOM event. Mouse events fill the pointer fields, key
// events `key`, input and change events the field's `value` (and `checked`). Scroll events fill
// the scrolled element's `scroll_top` and `client_height`; a `measure` event (sent whenever the
// size of an element that listens for it changes, and once when it enters the page) fills those
// and the element's size, plus `next_sibling_offset`: how far below its top its next element
// sibling starts (0 when it has none), in CSS pixels.
struct Event {
    std::string type;
    double client_x = 0;
    double screen_x = 0;
    int button = 0;
    std::string key;
    // Modifier keys held during a key or pointer event (Ctrl stands for the Command key too).
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    // The event's target takes typed text (an input, a text area, an editable element): its own
    // shortcuts (a field's undo, say) are the field's.
    bool in_text_field = false;
    std::string value;
    bool checked = false;
    double scroll_top = 0;
    double client_height = 0;
    double height = 0;
    double width = 0;
    double next_sibling_offset = 0;
};

using EventHandler = std::function<void(const Event&)>;

} // namespace vellora::framework
