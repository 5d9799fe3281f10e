/*
 * Turns a typed message into text that regular expressions can match, and turns the pieces those
 * expressions capture back into what the user typed. prepared_message sets quoted pieces aside in
 * two parallel lists and leaves a marker with their index in the text. resolved, resolved_column
 * and resolved_list go the other way, and need the same PreparedMessage the piece was cut from,
 * because the index has no meaning without its lists.
 */
#include "offline_message.h"

#include <algorithm>
#include <array>
#include <regex>
#include <utility>

namespace vellora::service::offline {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, or the loop would never end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

} // namespace

// The bytes are compared as unsigned because a plain char may be negative. UTF-8 continuation
// bytes stay below 0xC0, so none of them is taken for a lead byte.
bool contains_cjk(std::string_view text)
{
    // Lead bytes of U+4E00..U+9FFF.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0xE4 && c <= 0xE9; });
}

PreparedMessage prepared_message(std::string_view message)
{
    std::string text(message);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> full_width{{
        {"，", ","},
        {"、", ","},
        {"：", ":"},
        {"；", ";"},
        {"（", "("},
        {"）", ")"},
        {"＞", ">"},
        {"＜", "<"},
        {"＝", "="},
        {"！", "!"},
        {"？", "?"},
        {"。", "."},
        {"　", " "},
        {"≥", ">="},
    }};
    // This runs before the quote scan, so an apostrophe after a full-width comma, bracket or space
    // is seen to start a word.
    for (const auto& [from, to] : full_width)
        text = replace_all(std::move(text), from, to);
    text = replace_all(std::move(text), "≤", "<=");
    text = replace_all(std::move(text), "≠", "!=");

    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> quotes{{
        {"\"", "\""},
        {"`", "`"},
        {"“", "”"},
        {"‘", "’"},
        {"「", "」"},
        {"'", "'"},
    }};
    PreparedMessage prepared;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        for (const auto& [open, close] : quotes) {
            if (text.compare(at, open.size(), open) != 0)
                continue;
            // An apostrophe opens a quote only at the start of a word ("don't" is no quote).
            if (open == "'" && at > 0 && text[at - 1] != ' ' && text[at - 1] != ',' && text[at - 1] != '(')
                continue;
            const auto end = text.find(close, at + open.size());
            // An unclosed or empty quote is left alone, and its opening mark is copied as ordinary
            // text.
            if (end == std::string::npos || end == at + open.size())
                continue;
            prepared.quoted.push_back(text.substr(at + open.size(), end - at - open.size()));
            prepared.quoted_as_typed.push_back(text.substr(at, end + close.size() - at));
            // In `sort by "Unit Price"` the name becomes the open marker, 0 and the close marker.
            // That holds no space, so a pattern for one word takes the whole name.
            out += kPlaceholderOpen + std::to_string(prepared.quoted.size() - 1) + kPlaceholderClose;
            at = end + close.size();
            replaced = true;
            break;
        }
        if (!replaced)
            out += text[at++];
    }

    std::string collapsed;
    for (const char c : out) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (space) {
            if (!collapsed.empty() && collapsed.back() != ' ')
                collapsed += ' ';
        } else {
            collapsed += c;
        }
    }
    collapsed = trimmed(collapsed);
    // Closing marks go one at a time, with any spaces before them. In "sort by price, please." the
    // full stop has to go first, or polite_end would not find "please" at the end.
    while (!collapsed.empty() && std::string_view(".!?;").find(collapsed.back()) != std::string_view::npos)
        collapsed = trimmed(collapsed.substr(0, collapsed.size() - 1));

    static const std::regex polite_start(
        R"(^(?:(?:please|pls|can you|could you|would you|kindly|i want to|i'd like to|help me)\s+)+)",
        std::regex::icase);
    static const std::regex polite_end(R"((?:,?\s+please)$)", std::regex::icase);
    collapsed = std::regex_replace(collapsed, polite_start, "");
    collapsed = std::regex_replace(collapsed, polite_end, "");
    // Longer openings stand first because the loop stops at the first hit: with "请" ahead of it,
    // "请帮我" would leave "帮我" in the text.
    for (const std::string_view opening : {"请帮我", "麻烦帮我", "帮我", "请", "麻烦"}) {
        if (collapsed.starts_with(opening)) {
            collapsed = trimmed(collapsed.substr(opening.size()));
            break;
        }
    }
    prepared.text = collapsed;
    return prepared;
}

std::string resolved(const PreparedMessage& message, std::string piece)
{
    piece = trimmed(piece);
    // Two placeholders in one piece also begin and end with the markers, so the search for a
    // second opening marker sends them to the loop below.
    if (piece.size() >= 3 && piece.front() == kPlaceholderOpen && piece.back() == kPlaceholderClose &&
        piece.find(kPlaceholderOpen, 1) == std::string::npos)
        return message.quoted.at(std::stoul(piece.substr(1, piece.size() - 2)));
    std::string out;
    for (std::size_t at = 0; at < piece.size();) {
        if (piece[at] == kPlaceholderOpen) {
            const auto close = piece.find(kPlaceholderClose, at);
            const std::size_t index = std::stoul(piece.substr(at + 1, close - at - 1));
            out += message.quoted_as_typed.at(index);
            at = close + 1;
        } else {
            out += piece[at++];
        }
    }
    return out;
}

std::string resolved_column(const PreparedMessage& message, std::string piece)
{
    piece = trimmed(piece);
    if (!piece.empty() && piece.front() != kPlaceholderOpen) {
        for (const std::string_view word : {"列", "字段"}) {
            // The size test keeps a column whose whole name is "列", while "价格列" becomes "价格".
            if (piece.size() > word.size() && piece.starts_with(word))
                piece = trimmed(piece.substr(word.size()));
            if (piece.size() > word.size() && piece.ends_with(word))
                piece = trimmed(piece.substr(0, piece.size() - word.size()));
        }
    }
    return resolved(message, piece);
}

std::vector<std::string> resolved_list(const PreparedMessage& message, std::string piece)
{
    static const std::regex separators(R"(\s*(?:,|\band\b|和|以及|及|与)\s*)", std::regex::icase);
    std::vector<std::string> names;
    // The -1 selects the text between separators. In "a, and b" the comma and "and" are two
    // separators with an empty piece between them, which is dropped below.
    for (std::sregex_token_iterator part(piece.begin(), piece.end(), separators, -1), end; part != end; ++part) {
        std::string name = resolved_column(message, part->str());
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return names;
}

} // namespace vellora::service::offline
