#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vellora {

// One row of the text table: the English text, which is also the lookup key, and its Chinese text.
struct TranslationEntry {
    std::string_view english;
    std::string_view chinese;
};

// The compiled-in English-to-Chinese text table, in lookup order.
std::span<const TranslationEntry> translation_table();

// The text to show for the English text `english` in the current interface language: its Chinese
// text when the language is exactly "zh" and the table has an entry for it, `english` otherwise.
// Called while a component renders, it subscribes that component to the interface language, which
// is how a language switch reaches every translated text.
std::string t(std::string_view english);

} // namespace vellora
