#pragma once

namespace vellora::platform {

// What the interface may ask of its native window.
class WindowShell {
public:
    virtual ~WindowShell() = default;

    // Lets the window manager move the window with the pointer, from the mouse press the page is
    // handling right now, until the button is released.
    virtual void start_window_move() = 0;

    virtual bool is_full_screen() const = 0;
};

} // namespace vellora::platform
