#include "python_engine/data_history.h"

#include "framework/run_blocking.h"
#include "python_engine/bridge.h"

#include <nlohmann/json.hpp>

namespace vellora {

std::optional<DataHistory> read_data_history(std::string_view json)
{
    using Json = nlohmann::json;
    const Json parsed = Json::parse(json.begin(), json.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    try {
        DataHistory history;
        history.can_undo = parsed.at("can_undo").get<bool>();
        history.can_redo = parsed.at("can_redo").get<bool>();
        const auto position = parsed.at("position").get<long long>();
        history.position = position < 0 ? 0 : static_cast<std::size_t>(position);
        for (const Json& step : parsed.at("steps")) {
            DataStep read;
            read.id = step.at("id").get<std::uint64_t>();
            read.title = step.at("title").get<std::string>();
            if (const Json& code = step.at("code"); !code.is_null())
                read.code = code.get<std::string>();
            read.ran_at = step.at("ran_at").get<double>();
            history.steps.push_back(std::move(read));
        }
        if (const Json& notice = parsed.value("notice", Json()); notice.is_string())
            history.notice = notice.get<std::string>();
        history.can_save_script = parsed.value("can_save_script", false);
        return history;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

namespace blocking {

DataHistory move_in_history(HistoryMove move)
{
    const char* function = move == HistoryMove::undo ? "undo_step"
        : move == HistoryMove::redo
        ? "redo_step"
        : "history_status";
    const auto text = call_text_function(function);
    if (!text)
        return {};
    return read_data_history(*text).value_or(DataHistory{});
}

DataHistory go_to_step(std::uint64_t id)
{
    const std::string step = std::to_string(id);
    const auto text = call_text_function("go_to_step", &step);
    if (!text)
        return {};
    return read_data_history(*text).value_or(DataHistory{});
}

} // namespace blocking

framework::Task<DataHistory> move_in_history(HistoryMove move)
{
    auto call = framework::run_blocking([move] { return blocking::move_in_history(move); });
    co_return co_await call;
}

framework::Task<DataHistory> go_to_step(std::uint64_t id)
{
    auto call = framework::run_blocking([id] { return blocking::go_to_step(id); });
    co_return co_await call;
}

} // namespace vellora
