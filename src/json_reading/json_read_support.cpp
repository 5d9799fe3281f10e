/*
 * Turns byte offsets and the JSON parser's exceptions into JsonReadError values with positions a
 * person can count. syntax_error runs a full parse and, when it throws, passes the wording from
 * reader_message and the failing byte's index to at_index. Characters are counted by skipping
 * UTF-8 continuation bytes, so at_index and quoted_text agree on what one character is.
 */
#include "json_reading/json_read_support.h"

#include "framework/utf8.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace vellora::json_reading {

namespace {

// In UTF-8 the bytes after a character's first have the bit form 10xxxxxx.
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

} // namespace

JsonReadError at_index(std::string message, std::string_view text, std::size_t index)
{
    if (index > text.size())
        index = text.size();
    // An index inside a multi-byte character moves back to that character's first byte.
    while (index > 0 && index < text.size() && is_continuation_byte(text[index]))
        --index;
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < index; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if (!is_continuation_byte(text[i])) {
            ++column;
        }
    }
    return JsonReadError{std::move(message), line, column};
}

std::string reader_message(const std::string& what)
{
    std::string_view message = what;
    if (message.starts_with("[json.exception.")) {
        const auto end = message.find("] ");
        if (end != std::string_view::npos)
            message.remove_prefix(end + 2);
    }
    if (message.starts_with("parse error")) {
        const auto colon = message.find(": ");
        if (colon != std::string_view::npos)
            message.remove_prefix(colon + 2);
    }
    return framework::with_replacement_characters(message);
}

std::string quoted_text(const std::string& value)
{
    constexpr std::size_t longest = 40;
    std::size_t characters = 0;
    std::size_t cut = value.size();
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The 41st character sets the cut at its first byte, so 40 characters stay whole and a
        // value of exactly 40 gets no dots.
        if (!is_continuation_byte(value[i]) && characters++ == longest) {
            cut = i;
            break;
        }
    }
    return "\"" + framework::with_replacement_characters(std::string_view(value).substr(0, cut)) +
        (cut < value.size() ? "...\"" : "\"");
}

bool read_past_number(std::string_view text, std::size_t taken)
{
    if (taken == 0 || taken > text.size())
        return false;
    // For "12," the parser has taken 3 bytes and the last is a comma, so the result is true; for
    // "12" at the end of the text it is the digit 2, so false.
    const char last = text[taken - 1];
    const bool part_of_number =
        (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' || last == '+' || last == '-';
    return !part_of_number;
}

std::optional<JsonReadError> syntax_error(std::string_view text)
{
    try {
        const auto parsed = nlohmann::json::parse(text.begin(), text.end());
        (void)parsed;
        return std::nullopt;
    } catch (const nlohmann::json::parse_error& error) {
        // `byte` counts the characters read, the offending one included.
        return at_index(reader_message(error.what()), text, error.byte > 0 ? error.byte - 1 : 0);
    }
}

} // namespace vellora::json_reading
