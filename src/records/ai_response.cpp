/*
 * Turns a chat reply into JSON text and back. Writing gives an object; reading parses the text
 * once, refuses repeated top-level keys, and then takes either the object or the array form. Both
 * directions pair the optional keys with the fields of AiResponse by position, through one list of
 * names and one list of pointers. Reading answers with a complete reply or with nothing.
 */
#include "records/ai_response.h"

#include <nlohmann/json.hpp>

#include <array>
#include <set>

namespace vellora {

namespace {

using Json = nlohmann::json;

// The order must match optional_fields below, entry for entry, and is also the order of the array
// form, where these values sit at positions 2 to 6.
constexpr std::array<std::string_view, 5> kOptionalKeys = {"code", "title_en", "title_zh", "summary_en", "summary_zh"};

// The pointers lead into `response`, so they are good only while that object stays in place.
std::array<std::optional<std::string>*, 5> optional_fields(AiResponse& response)
{
    return {&response.code, &response.title_en, &response.title_zh, &response.summary_en, &response.summary_zh};
}

// A required value: a string, nothing otherwise.
std::optional<std::string> required_text(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

// An optional value: absent for null, the text for a string; false for anything else.
bool read_optional(const Json& value, std::optional<std::string>& field)
{
    if (value.is_null()) {
        field.reset();
        return true;
    }
    if (!value.is_string())
        return false;
    field = value.get<std::string>();
    return true;
}

std::optional<AiResponse> from_array(const Json& values)
{
    // The length must be exactly 7, which makes every index below valid; absent values have to be
    // written as null.
    if (values.size() != 2 + kOptionalKeys.size())
        return std::nullopt;
    AiResponse response;
    auto type = required_text(values[0]);
    auto content = required_text(values[1]);
    if (!type || !content)
        return std::nullopt;
    response.type = std::move(*type);
    response.content = std::move(*content);
    const auto fields = optional_fields(response);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!read_optional(values[2 + i], *fields[i]))
            return std::nullopt;
    }
    return response;
}

std::optional<AiResponse> from_object(const Json& object)
{
    const auto type = object.find("type");
    const auto content = object.find("content");
    if (type == object.end() || content == object.end())
        return std::nullopt;
    AiResponse response;
    auto type_text = required_text(*type);
    auto content_text = required_text(*content);
    if (!type_text || !content_text)
        return std::nullopt;
    response.type = std::move(*type_text);
    response.content = std::move(*content_text);
    const auto fields = optional_fields(response);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto value = object.find(std::string(kOptionalKeys[i]));
        // A missing key leaves its field absent, just as null does, but a number or a list refuses
        // the whole reply.
        if (value != object.end() && !read_optional(*value, *fields[i]))
            return std::nullopt;
    }
    return response;
}

} // namespace

std::string write_ai_response(const AiResponse& response)
{
    // The ordered type keeps keys as inserted; the plain one would sort them by name.
    nlohmann::ordered_json object;
    object["type"] = response.type;
    object["content"] = response.content;
    // optional_fields needs an object it may change, so it gets a copy, which is only read.
    AiResponse copy = response;
    const auto fields = optional_fields(copy);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (*fields[i])
            object[std::string(kOptionalKeys[i])] = **fields[i];
        else
            object[std::string(kOptionalKeys[i])] = nullptr;
    }
    try {
        return object.dump();
    } catch (const Json::exception&) {
        return {}; // text that is not UTF-8
    }
}

std::optional<AiResponse> read_ai_response(std::string_view text)
{
    // The parser keeps the last of two equal keys; the top level's keys (depth 1) are watched
    // here so that a key given twice is refused instead.
    std::set<std::string> top_level_keys;
    bool repeated_key = false;
    const Json::parser_callback_t watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // In {"type": "text", "type": "error"} the second insert finds the key present and sets
        // the flag. Keys nested deeper are not watched, so a repeat inside an ignored value
        // passes.
        if (event == Json::parse_event_t::key && depth == 1 && !top_level_keys.insert(parsed.get<std::string>()).second)
            repeated_key = true;
        // Returning false would drop the value from the result.
        return true;
    };
    const Json parsed = Json::parse(text.begin(), text.end(), watch_keys, false);
    // With exceptions off, malformed text shows only as a discarded value, so this comes before
    // any look at the contents.
    if (parsed.is_discarded() || repeated_key)
        return std::nullopt;
    if (parsed.is_array())
        return from_array(parsed);
    if (parsed.is_object())
        return from_object(parsed);
    return std::nullopt;
}

} // namespace vellora
