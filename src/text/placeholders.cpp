/*
 * Replaces one name at a time, in list order, resuming each search behind the inserted value, so a
 * value holding its own placeholder cannot loop.
 */
#include "text/placeholders.h"

namespace vellora {

std::string filled(std::string text, std::initializer_list<std::pair<std::string_view, std::string>> values)
{
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{" + std::string(name) + "}";
        for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

} // namespace vellora
