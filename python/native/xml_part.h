#pragma once

// What every reader of a workbook's XML parts shares: the handler expat's callbacks reach, and
// the small look-ups on element names and attributes that the handlers make.
#include <charconv>
#include <cstdint>
#include <exception>
#include <expat.h>
#include <optional>
#include <string_view>

namespace vellora::xlsx {

inline constexpr std::string_view main_namespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main|";

// One XML part streamed through expat; the handler gets element starts and ends with the names
// as "namespace|local" and the character data in between.
class XmlHandler {
public:
    // An exception must not unwind through expat: the callbacks park it here and stop the parser.
    std::exception_ptr failure;
    XML_Parser parser = nullptr;

    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view) {}
};

inline const char* attribute(const char** attributes, std::string_view name)
{
    for (; *attributes; attributes += 2) {
        if (name == attributes[0])
            return attributes[1];
    }
    return nullptr;
}

inline bool in_main(std::string_view name, std::string_view local)
{
    return name.size() == main_namespace.size() + local.size() && name.starts_with(main_namespace) &&
        name.substr(main_namespace.size()) == local;
}

inline std::optional<std::int64_t> whole_number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace vellora::xlsx
