#include "xlsx_reader.h"

#include <string_view>

namespace vellora::xlsx {

namespace {

// Brackets that hold elapsed hours, minutes or seconds ([h], [mm], ...) are date codes; any
// other bracket (colours, locales, conditions) is not.
bool is_elapsed_time_bracket(std::string_view rest)
{
    for (std::string_view code : {"h]", "hh]", "m]", "mm]", "s]", "ss]"}) {
        if (rest.substr(0, code.size()) == code)
            return true;
    }
    return false;
}

} // namespace

bool is_date_format(const std::string& format)
{
    std::string_view first = format;
    if (const auto section_end = first.find(';'); section_end != std::string_view::npos)
        first = first.substr(0, section_end);

    // Quoted literals and locale or colour brackets say nothing about dates: drop them.
    std::string kept;
    kept.reserve(first.size());
    for (std::size_t i = 0; i < first.size();) {
        if (first[i] == '"') {
            if (const auto close = first.find('"', i + 1); close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        } else if (first[i] == '[' && !is_elapsed_time_bracket(first.substr(i + 1))) {
            if (const auto close = first.find(']', i + 1); close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        kept += first[i++];
    }

    // A date or time letter counts unless it is escaped with a backslash; like openpyxl, which
    // decides which numbers pandas sees as dates, a letter in the very first position is skipped.
    constexpr std::string_view date_letters = "dmhysDMHYS";
    for (std::size_t i = 1; i < kept.size(); ++i) {
        if (date_letters.find(kept[i]) != std::string_view::npos && kept[i - 1] != '\\')
            return true;
    }
    return false;
}

} // namespace vellora::xlsx
