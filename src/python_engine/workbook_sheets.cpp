/*
 * Reads the helper's JSON about a workbook's sheets into WorkbookSheets, where malformed text
 * counts as no sheets instead of throwing.
 */
#include "python_engine/workbook_sheets.h"

#include <nlohmann/json.hpp>

namespace vellora {

WorkbookSheets read_workbook_sheets(std::string_view json)
{
    return read_workbook_sheets_value(nlohmann::json::parse(json, nullptr, false));
}

WorkbookSheets read_workbook_sheets_value(const nlohmann::json& parsed)
{
    WorkbookSheets read;
    if (!parsed.is_object() || !parsed.contains("sheets") || !parsed["sheets"].is_array())
        return read;
    for (const auto& entry : parsed["sheets"]) {
        // One malformed entry discards the whole list, since skipping it would shift the positions
        // `current` counts by.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
            return {};
        const bool hidden = entry.contains("hidden") && entry["hidden"].is_boolean() && entry["hidden"].get<bool>();
        read.sheets.push_back({entry["name"].get<std::string>(), hidden});
    }
    if (parsed.contains("current") && parsed["current"].is_number_integer()) {
        const auto current = parsed["current"].get<long long>();
        // With three sheets 0 to 2 are accepted; 3 or a negative number leaves -1, and the sheets
        // stay.
        if (current >= 0 && current < static_cast<long long>(read.sheets.size()))
            read.current = static_cast<int>(current);
    }
    if (!read.sheets.empty() && parsed.contains("path") && parsed["path"].is_string())
        read.path = parsed["path"].get<std::string>();
    return read;
}

} // namespace vellora
