#pragma once

#include "framework/component.h"
#include "framework/signal.h"
#include "framework/task.h"

#include <string>

namespace vellora {

struct SettingsModalProps {
    // The flag that shows the dialog; its owner (the main layout) keeps it alive for as long as
    // the dialog is placed. The dialog sets it to false to close itself.
    framework::Signal<bool>* visible = nullptr;

    // Compared by identity, so the layout's own re-renders leave the dialog alone.
    bool operator==(const SettingsModalProps&) const = default;
};

// The settings dialog: the interface language, saved as soon as it is chosen, the account (the
// signed-in view with sign-out, or the e-mail sign-in form), and when code from the chat runs
// (at once, or after review), saved as soon as it is chosen. Renders nothing while its flag
// is false; its state (the dialog language, the sign-in status and message) is made at the first
// showing and kept for the component's life, so closing and reopening resets nothing.
class SettingsModal : public framework::ComponentWithProps<SettingsModalProps> {
public:
    framework::Node render() override;

private:
    framework::Node language_card();
    framework::Node account_card();
    // When code from the chat runs: at once, or after the user has reviewed it.
    framework::Node chat_code_card();
    framework::Node signed_in_view(const struct AppSettings& settings);
    void close();
    void choose_language(const std::string& language);
    void sign_out();
    // Sets the language everywhere and saves the settings, waiting for the save.
    void commit_language();
    static framework::Task<void> commit_language_task(std::string language);
    // Sets when the chat's code runs ("at_once" or "after_review") and saves it, unless it is so.
    void choose_chat_code_run(const std::string& choice);
    // Saves the settings as they are now (the copy is taken at once), waiting for the save.
    static framework::Task<void> save_settings_task();

    bool shown_before_ = false;
    framework::Signal<std::string> dialog_language_{std::string("en")};
    framework::Signal<std::string> sign_in_status_{std::string("idle")};
    framework::Signal<std::string> sign_in_message_;
};

} // namespace vellora
