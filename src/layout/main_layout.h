#pragma once

#include "framework/component.h"
#include "framework/signal.h"

#include <optional>
#include <string>

namespace vellora {

// Widths of the two panes the user sizes by dragging, in CSS pixels. The data grid takes the rest.
struct PaneWidths {
    double script_library = 200.0;
    double chat = 350.0;

    bool operator==(const PaneWidths&) const = default;
};

// Which pane a border drag resizes: the one to the right of the dragged handle.
enum class ResizedPane { ScriptLibrary = 0, Chat = 1 };

// A border drag under way. Widths follow from the start values and the pointer's travel, never
// from the previous step, so a drag that hits a limit and comes back resumes under the pointer.
struct ResizeDrag {
    ResizedPane pane = ResizedPane::ScriptLibrary;
    double start_x = 0;
    double start_script_library_width = 0;
    double start_chat_width = 0;

    bool operator==(const ResizeDrag&) const = default;
};

// The style text that gives a pane its width: the shortest decimal form that reads back as the
// same number, so 200.0 is written "200" and 212.5 "212.5".
std::string pane_width_style(double width);

// The one screen: a header that doubles as the window's move handle, and the data grid, script
// library and chat panes side by side with draggable borders. It also hosts the settings dialog
// and owns the flag that shows it.
class MainLayout : public framework::Component {
public:
    framework::Node render() override;

private:
    framework::Node header();
    framework::Node body();

    void start_resize(ResizedPane pane, const framework::Event& event);
    void resize_step(const framework::Event& event);
    void end_resize();
    void move_window();

    framework::Signal<PaneWidths> pane_widths_{PaneWidths{}};
    framework::Signal<std::optional<ResizeDrag>> resize_drag_;
    framework::Signal<bool> settings_visible_{false};
};

} // namespace vellora
