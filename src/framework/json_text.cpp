/*
 * Escapes text in a single pass over its bytes. Bytes that need no change gather into a run, which
 * is copied whole when something must be replaced and once more at the end.
 */
#include "framework/json_text.h"

#include "framework/utf8.h"

#include <cstdint>

namespace vellora::framework {

namespace {

constexpr char kHex[] = "0123456789abcdef";

} // namespace

void append_json_string(std::string& out, std::string_view text)
{
    out.push_back('"');
    // Everything before run_start is already dealt with, so a branch that writes a replacement
    // first flushes up to i, then moves run_start past the bytes it replaced.
    std::size_t run_start = 0;
    const auto flush_run = [&](std::size_t end) { out.append(text.data() + run_start, end - run_start); };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        if (byte < 0x80) {
            flush_run(i);
            switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xF]);
            }
            run_start = ++i;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            // Replaces this one byte and resumes at the next, so one broken sequence can yield
            // several replacement characters.
            flush_run(i);
            out += "\xEF\xBF\xBD";
            run_start = ++i;
            continue;
        }
        // E2 80 A8 and E2 80 A9 are U+2028 and U+2029 in UTF-8.
        if (length == 3 && byte == 0xE2 && static_cast<std::uint8_t>(text[i + 1]) == 0x80 &&
            (static_cast<std::uint8_t>(text[i + 2]) == 0xA8 || static_cast<std::uint8_t>(text[i + 2]) == 0xA9)) {
            flush_run(i);
            out += static_cast<std::uint8_t>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 3;
            run_start = i;
            continue;
        }
        i += length;
    }
    flush_run(text.size());
    out.push_back('"');
}

} // namespace vellora::framework
