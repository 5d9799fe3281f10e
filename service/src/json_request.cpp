/*
 * Reads typed fields from a JSON request body. The constructor parses the body once, and the field
 * readers then look into the parsed object. The first failure is kept in error_, and from then on
 * every reader returns nothing without touching the body, so a sequence of reads needs no check
 * after each one.
 */
#include "json_request.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace vellora::service {

bool is_json_content_type(std::string_view content_type)
{
    // "Application/JSON; charset=utf-8" is cut at the semicolon and lowered to "application/json";
    // without a semicolon the whole text is taken.
    std::string media(content_type.substr(0, content_type.find(';')));
    media.erase(
        std::remove_if(media.begin(), media.end(), [](unsigned char c) { return std::isspace(c); }), media.end());
    std::transform(
        media.begin(), media.end(), media.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return media == "application/json";
}

JsonRequest::JsonRequest(const httplib::Request& request) : JsonRequest(request.body) {}

JsonRequest::JsonRequest(const std::string& body)
{
    try {
        body_ = nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& error) {
        std::string what = error.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (const auto tag_end = what.find("] "); what.starts_with("[") && tag_end != std::string::npos)
            what.erase(0, tag_end + 2);
        // The bytes echoed after "last read" may be anything the client sent.
        if (const auto echoed = what.find("; last read:"); echoed != std::string::npos)
            what.erase(echoed);
        fail("the body is not valid JSON: " + what);
        return;
    }
    // Arrays, numbers and null are valid JSON too, but the readers look fields up by name.
    if (!body_.is_object())
        fail("the body must be a JSON object");
}

void JsonRequest::fail(std::string message)
{
    // Later failures do not replace the first, which is the one that explains the rest.
    if (!error_)
        error_ = std::move(message);
}

std::optional<std::string> JsonRequest::string_field(const std::string& name)
{
    if (error_)
        return std::nullopt;
    const auto found = body_.find(name);
    if (found == body_.end()) {
        fail("\"" + name + "\" is missing");
        return std::nullopt;
    }
    if (!found->is_string()) {
        fail("\"" + name + "\" must be a string");
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<std::string> JsonRequest::optional_string_field(const std::string& name)
{
    // An absent field returns nothing and sets no error; one that is present but null or of
    // another type fails in string_field(). Only error_ tells the two empty results apart.
    if (error_ || !body_.contains(name))
        return std::nullopt;
    return string_field(name);
}

// Returns the content of the last message whose role is "user": for user "a", assistant "b", user
// "c" that is "c", and a trailing assistant message does not change it.
std::optional<std::string> JsonRequest::last_user_message(const std::string& name, std::size_t most)
{
    if (error_)
        return std::nullopt;
    const auto found = body_.find(name);
    if (found == body_.end()) {
        fail("\"" + name + "\" is missing");
        return std::nullopt;
    }
    if (!found->is_array() || found->empty() || found->size() > most) {
        fail("\"" + name + "\" must be an array of 1 to " + std::to_string(most) + " messages");
        return std::nullopt;
    }
    std::optional<std::string> last;
    // The loop runs to the end even after a user message is found, so one malformed entry anywhere
    // rejects the whole array.
    for (const auto& message : *found) {
        if (!message.is_object() || !message.contains("role") || !message["role"].is_string() ||
            !message.contains("content") || !message["content"].is_string()) {
            fail("each of \"" + name + "\" must be an object with the strings \"role\" and \"content\"");
            return std::nullopt;
        }
        if (message["role"] == "user")
            last = message["content"].get<std::string>();
    }
    if (!last) {
        fail("\"" + name + "\" holds no message with the role \"user\"");
        return std::nullopt;
    }
    // True for an empty string as well as for one of spaces only. An earlier user message does not
    // stand in for a blank last one.
    if (std::all_of(last->begin(), last->end(), [](unsigned char c) { return std::isspace(c); })) {
        fail("the message is empty");
        return std::nullopt;
    }
    return last;
}

} // namespace vellora::service
