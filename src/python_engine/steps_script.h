#pragma once

#include "framework/task.h"

#include <string>

namespace vellora {

// The outcome of writing the steps script: whether it was written, and the file's name (when it
// was) or why not, in words for the user.
struct StepsScriptOutcome {
    bool saved = false;
    std::string message;
};

// The name the save dialog proposes: the loaded file's stem with "_steps.py".
framework::Task<std::string> suggested_steps_script_name();

// Writes the steps up to the current one as a Python script at `path`, whole or not at all.
framework::Task<StepsScriptOutcome> save_steps_script(std::string path);

namespace blocking {
std::string suggested_steps_script_name();
StepsScriptOutcome save_steps_script(const std::string& path);
} // namespace blocking

} // namespace vellora
