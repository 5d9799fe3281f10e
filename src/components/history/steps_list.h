#pragma once

#include "framework/component.h"
#include "framework/signal.h"
#include "framework/task.h"
#include "python_engine/data_history.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace vellora {

// The steps the loaded data went through, under a header button: each with its title, when it
// ran and its code on demand; the current one marked, undone ones shown as such, and each other
// one with a way to go back (or forward) to it; and a command that saves the steps up to the
// current one as a Python script.
class StepsList : public framework::Component {
public:
    framework::Node render() override;

private:
    struct ScriptNotice {
        bool saved = false;
        std::string text;
        bool operator==(const ScriptNotice&) const = default;
    };

    framework::Node step_row(const DataStep& step, std::size_t index, std::size_t position);
    framework::Node save_script_button(bool can_save);
    framework::Task<void> save_script();

    framework::Signal<bool> open_{false};
    framework::Signal<std::set<std::uint64_t>> code_shown_;
    framework::Signal<bool> saving_{false};
    framework::Signal<std::optional<ScriptNotice>> script_notice_;
};

} // namespace vellora
