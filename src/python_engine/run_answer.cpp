/*
 * Reads the engine's JSON reply about a run into plain C++ values. Malformed text is caught by a
 * parse that does not throw, and a missing or mistyped required field by the one handler around
 * the field reads, so callers get either a complete answer or nothing.
 */
#include "python_engine/run_answer.h"

#include <nlohmann/json.hpp>

namespace vellora {

namespace {

using Json = nlohmann::json;

std::vector<std::string> texts(const Json& list) { return list.get<std::vector<std::string>>(); }

std::optional<AnswerValue> value_of(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    AnswerValue answer;
    const std::string kind = value.at("kind").get<std::string>();
    if (kind == "table") {
        answer.kind = AnswerValue::Kind::table;
        answer.columns = texts(value.at("columns"));
        for (const Json& row : value.at("rows"))
            answer.rows.push_back(texts(row));
        answer.more_rows = value.at("more_rows").get<std::size_t>();
        answer.more_columns = value.at("more_columns").get<std::size_t>();
        return answer;
    }
    // Any kind besides "table" and "number" is shown as text, but it still needs its "text" field.
    answer.kind = kind == "number" ? AnswerValue::Kind::number : AnswerValue::Kind::text;
    answer.text = value.at("text").get<std::string>();
    return answer;
}

} // namespace

std::optional<ReadRunAnswer> read_run_answer(std::string_view json)
{
    const Json parsed = Json::parse(json.begin(), json.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    try {
        ReadRunAnswer read;
        read.status = parsed.at("status").get<std::string>();
        read.answer.data_changed = parsed.at("data_changed").get<bool>();
        // A missing "result" becomes a null value here, so it reads the same as an explicit null:
        // no value.
        read.answer.value = value_of(parsed.value("result", Json()));
        for (const Json& chart : parsed.at("charts")) {
            read.answer.charts.push_back(AnswerChart{chart.at("svg").get<std::string>(),
                chart.at("svg_dark").get<std::string>(), chart.at("width").get<int>(), chart.at("height").get<int>()});
        }
        // A missing count reads as 0, while one of the wrong type still throws and voids the whole
        // reply.
        read.answer.charts_left_out = parsed.value("charts_left_out", std::size_t{0});
        read.answer.charts_too_large = parsed.value("charts_too_large", std::size_t{0});
        return read;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

} // namespace vellora
