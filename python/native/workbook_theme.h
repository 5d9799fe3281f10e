#pragma once

// The colour and font theme every exported workbook carries.
#include <string_view>

namespace vellora::xlsx {

std::string_view office_theme_xml();

} // namespace vellora::xlsx
