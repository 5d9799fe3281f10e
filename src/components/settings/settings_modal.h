#pragma once

#include "framework/component.h"

namespace vellora {

struct SettingsModalProps {
    // The flag that shows the dialog; its owner (the main layout) keeps it alive for as long as
    // the dialog is placed. The dialog sets it to false to close itself.
    framework::Signal<bool>* visible = nullptr;

    // Compared by identity, so the layout's own re-renders leave the dialog alone.
    bool operator==(const SettingsModalProps&) const = default;
};

// The settings dialog's place in the main layout; it shows nothing yet.
class SettingsModal : public framework::ComponentWithProps<SettingsModalProps> {
public:
    framework::Node render() override;
};

} // namespace vellora
