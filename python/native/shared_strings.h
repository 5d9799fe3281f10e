#pragma once

// The workbook's table of shared strings, which cells refer to by position.
#include "package_archive.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellora::xlsx {

// Appends the texts of `part` to `strings`, as openpyxl gives them to pandas. Throws
// LimitExceeded past `max_items` texts.
void read_shared_strings(
    Archive& archive, const std::string& part, std::vector<std::string>& strings, std::uint64_t max_items);

} // namespace vellora::xlsx
