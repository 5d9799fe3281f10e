/*
 * Asks the data engine for a steps script's proposed name and has it write the script. The
 * blocking functions make the engine call and check its answer; the coroutines of the same names
 * pass them to run_blocking and await the result.
 */
#include "python_engine/steps_script.h"

#include "framework/run_blocking.h"
#include "python_engine/bridge.h"

#include <nlohmann/json.hpp>

namespace vellora {

namespace {

constexpr char kFallbackName[] = "steps.py";

} // namespace

namespace blocking {

std::string suggested_steps_script_name()
{
    auto name = call_text_function("suggested_steps_script_name");
    return name && !name->empty() ? std::move(*name) : std::string(kFallbackName);
}

StepsScriptOutcome save_steps_script(const std::string& path)
{
    using Json = nlohmann::json;
    const auto text = call_text_function("save_steps_script", &path);
    if (!text)
        return {false, "the data engine did not answer"};
    const Json answer = Json::parse(*text, nullptr, false);
    // A missing "saved" yields null, so this one test rejects both an absent and a mistyped flag
    // before it is read below.
    if (answer.is_discarded() || !answer.is_object() || !answer.value("saved", Json()).is_boolean())
        return {false, "the data engine gave an unreadable answer"};
    return {answer.at("saved").get<bool>(), answer.value("message", std::string())};
}

} // namespace blocking

framework::Task<std::string> suggested_steps_script_name()
{
    auto call = framework::run_blocking([] { return blocking::suggested_steps_script_name(); });
    co_return co_await call;
}

framework::Task<StepsScriptOutcome> save_steps_script(std::string path)
{
    // The callable owns the path, so the work does not lean on the caller's string.
    auto call = framework::run_blocking([path = std::move(path)] { return blocking::save_steps_script(path); });
    co_return co_await call;
}

} // namespace vellora
