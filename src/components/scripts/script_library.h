#pragma once

#include "framework/component.h"
#include "framework/signal.h"
#include "framework/task.h"
#include "python_engine/bridge.h"

#include <optional>
#include <string>
#include <vector>

namespace vellora {

// One library entry.
struct Script {
    std::string id;
    std::string name;
    std::string code;
    bool operator==(const Script&) const = default;
};

// The left pane: ready-made Python scripts, found by name, run on the loaded data with one click,
// deleted after a confirmation. The list lives in memory only and starts anew with every run of
// the program, with the two samples, made once the saved settings are in (so they are named in
// the saved language) and not renamed by later language switches.
class ScriptLibrary : public framework::Component {
public:
    ScriptLibrary();
    framework::Node render() override;

private:
    framework::Node script_card(const Script& script, const std::string& key);

    void run_script(const Script& script);
    void stop_script();
    void delete_script(const Script& script);
    framework::Task<void> script_run_task(std::string code);
    framework::Task<void> delete_task(std::string id);

    framework::Signal<std::vector<Script>> scripts_;
    framework::Signal<std::string> search_text_;
    framework::Signal<bool> running_{false};
    bool samples_made_ = false;
    // The run under way, for the stop control; set while the running flag is.
    std::optional<CodeRun> current_run_;
    framework::Signal<bool> stopping_{false};
};

// The two scripts the library starts with, named in the interface language of the moment.
std::vector<Script> sample_scripts();

} // namespace vellora
