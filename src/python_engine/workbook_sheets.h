#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// The worksheets of the loaded workbook in workbook order (chart sheets are not among them), and
// the one the loaded table came from, and the workbook's file. Empty, with no current one and no
// path, for anything but a workbook.
struct WorkbookSheets {
    struct Sheet {
        std::string name;
        bool hidden = false;
        bool operator==(const Sheet&) const = default;
    };
    std::vector<Sheet> sheets;
    int current = -1;
    std::string path;
    bool operator==(const WorkbookSheets&) const = default;
};

// From the helper's JSON ({"sheets": [{"name", "hidden"}, ...], "current": n, "path": p}); anything else
// reads as no sheets.
WorkbookSheets read_workbook_sheets(std::string_view json);
WorkbookSheets read_workbook_sheets_value(const nlohmann::json& parsed);

} // namespace vellora
