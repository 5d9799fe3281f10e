/*
 * Turns the decoded text of a chat answer into an AiResponse. The text is parsed once as JSON; the
 * lookups then check the kind of each value before stepping into it, so an unexpected shape gives
 * an empty result, not an exception. The Python code found in the answer text then decides the
 * type of the reply.
 */
#include "service_client/chat_answer.h"

#include "protocol/code_fence.h"
#include "text/white_space.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace vellora {

namespace {

using Json = nlohmann::json;

constexpr int kNestingLimit = 128;

// choices[0]["message"]["content"] when every step exists and the last is a string.
const Json* answer_in(const Json& body)
{
    if (!body.is_object())
        return nullptr;
    const auto choices = body.find("choices");
    if (choices == body.end() || !choices->is_array() || choices->empty())
        return nullptr;
    // On a const array an index past the end is undefined, so the empty() test above must come
    // first.
    const Json& first = (*choices)[0];
    if (!first.is_object())
        return nullptr;
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object())
        return nullptr;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string())
        return nullptr;
    // Points into `body`, so it is valid only while `body` lives.
    return &*content;
}

std::optional<std::string> top_level_text(const Json& body, const char* key)
{
    if (!body.is_object())
        return std::nullopt;
    const auto value = body.find(key);
    if (value == body.end() || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

} // namespace

std::optional<std::string> extract_python_code(std::string_view answer)
{
    const auto block = protocol::find_python_block(answer);
    if (!block)
        return std::nullopt;
    return std::string(trim_white_space(block->in(answer)));
}

AiResponse reply_from_body_text(std::string body_text)
{
    // The reader itself does not recurse, so the limit is a rule about what counts as an answer,
    // checked as each array or object opens (depth counts the ones around it).
    bool too_deep = false;
    // The outermost array opens at depth 0, so 128 nested arrays pass (the last at depth 127) and
    // a 129th, at depth 128, trips the limit.
    const Json::parser_callback_t limit_nesting = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kNestingLimit)
            too_deep = true;
        return !too_deep;
    };
    const Json body = Json::parse(body_text, limit_nesting, false);
    // A value the callback rejects is not a syntax error, so is_discarded() alone would miss the
    // depth limit.
    if (too_deep || body.is_discarded())
        return AiResponse{"text", std::move(body_text)};

    AiResponse reply;
    const Json* answer = answer_in(body);
    reply.content = answer ? answer->get<std::string>() : body_text;
    reply.code = extract_python_code(reply.content);
    // Tests presence, not length: a block that trims to nothing still gives "analysis".
    reply.type = reply.code ? "analysis" : "text";
    reply.title_en = top_level_text(body, "title_en");
    reply.title_zh = top_level_text(body, "title_zh");
    reply.summary_en = top_level_text(body, "summary_en");
    reply.summary_zh = top_level_text(body, "summary_zh");
    return reply;
}

} // namespace vellora
