#pragma once

#include <string>
#include <string_view>

namespace vellora {

// The text to show for the English text `english` in the current interface language: its Chinese
// text when the language is exactly "zh" and the table has an entry for it, `english` otherwise.
// Called while a component renders, it subscribes that component to the interface language, which
// is how a language switch reaches every translated text.
std::string t(std::string_view english);

} // namespace vellora
