/*
 * Two independent helpers for putting values into Python source: one escapes text byte by byte
 * into a quoted literal, the other tests text for plain decimal form.
 */
#include "python_literal.h"

#include <cstdio>
#include <regex>

namespace vellora::service {

std::string python_string_literal(std::string_view text)
{
    std::string literal = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            literal += "\\\\";
            break;
        case '"':
            literal += "\\\"";
            break;
        case '\n':
            literal += "\\n";
            break;
        case '\r':
            literal += "\\r";
            break;
        case '\t':
            literal += "\\t";
            break;
        default:
            // Bytes from 0x80 up are copied as they are, so UTF-8 sequences stay whole.
            if (byte < 0x20 || byte == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                literal += escaped;
            } else {
                literal += c;
            }
        }
    }
    return literal + "\"";
}

bool is_plain_number(std::string_view text)
{
    static const std::regex number(R"([+-]?(\d+(\.\d+)?|\.\d+))");
    // The whole text must match: "-.5" passes, "5.", "1e5" and "" do not.
    return std::regex_match(text.begin(), text.end(), number);
}

} // namespace vellora::service
