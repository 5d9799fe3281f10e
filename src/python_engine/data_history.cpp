/*
 * Turns the engine's JSON description of the undo history into a DataHistory. The text form parses
 * and hands over to the value form, which gives either a whole history or nothing.
 */
#include "python_engine/data_history.h"

#include <nlohmann/json.hpp>

namespace vellora {

std::optional<DataHistory> read_data_history(std::string_view json)
{
    // Parsing does not throw here: faulty text gives a discarded value, which the next call
    // refuses.
    const nlohmann::json parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    return read_data_history_value(parsed);
}

std::optional<DataHistory> read_data_history_value(const nlohmann::json& parsed)
{
    using Json = nlohmann::json;
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    // `at` throws for a missing key and `get` for a wrong type, so one bad step drops the whole
    // reply. Keys read with `value` may be missing, but a wrong type there throws too.
    try {
        DataHistory history;
        history.can_undo = parsed.at("can_undo").get<bool>();
        history.can_redo = parsed.at("can_redo").get<bool>();
        const auto position = parsed.at("position").get<long long>();
        // Clamped before the cast, as -1 would otherwise become a huge index.
        history.position = position < 0 ? 0 : static_cast<std::size_t>(position);
        for (const Json& step : parsed.at("steps")) {
            DataStep read;
            read.id = step.at("id").get<std::uint64_t>();
            read.title = step.at("title").get<std::string>();
            // The key must be present; null leaves `code` absent.
            if (const Json& code = step.at("code"); !code.is_null())
                read.code = code.get<std::string>();
            read.ran_at = step.at("ran_at").get<double>();
            read.failed_open = step.value("failed_open", false);
            history.steps.push_back(std::move(read));
        }
        // A missing notice, one that is not a string, or an unknown word all read as none.
        if (const Json& notice = parsed.value("notice", Json()); notice.is_string()) {
            const auto key = notice.get<std::string>();
            history.notice = key == "not_kept" ? HistoryNotice::not_kept
                : key == "dropped"
                ? HistoryNotice::dropped
                : HistoryNotice::none;
        }
        history.can_save_script = parsed.value("can_save_script", false);
        return history;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

} // namespace vellora
