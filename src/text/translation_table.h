#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vellora {

// One row of the text table: the English text, which is also the lookup key, and its Chinese text.
struct TranslationEntry {
    std::string_view english;
    std::string_view chinese;
};

// The compiled-in English-to-Chinese text table, in lookup order.
std::span<const TranslationEntry> translation_table();

// The Chinese text of the first entry for `english`, or nothing when the table has none.
std::optional<std::string_view> chinese_text(std::string_view english);

} // namespace vellora
