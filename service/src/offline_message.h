#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellora::service::offline {

// A quoted name in a prepared message is replaced by this pair around its index in `quoted`.
inline constexpr char kPlaceholderOpen = '\x01';
inline constexpr char kPlaceholderClose = '\x02';

// A message made ready for matching: full-width punctuation turned into ASCII, quoted names
// replaced by placeholders (so their contents never meet the patterns), white space collapsed,
// polite openings and closing punctuation dropped.
struct PreparedMessage {
    std::string text;
    std::vector<std::string> quoted;
    // The same pieces with their quote marks, for a placeholder inside a longer value.
    std::vector<std::string> quoted_as_typed;
};

PreparedMessage prepared_message(std::string_view message);

// True when `text` holds a common CJK ideograph: such a message is answered in Chinese.
bool contains_cjk(std::string_view text);

// The name a captured piece stands for: a piece that is one placeholder gives back its quoted text;
// otherwise the piece itself, trimmed, placeholders inside it restored with their quote marks.
std::string resolved(const PreparedMessage& message, std::string piece);

// A column name captured from a Chinese request, where the name runs up to a keyword: "列" or
// "字段" around it are words, not part of the name (unless quoted).
std::string resolved_column(const PreparedMessage& message, std::string piece);

// The column names of a captured list ("a, b and c", "a、b 和 c"); empty pieces are dropped.
std::vector<std::string> resolved_list(const PreparedMessage& message, std::string piece);

} // namespace vellora::service::offline
