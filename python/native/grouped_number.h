#pragma once

// Counts in messages read better with thousands separators: 150,000,000.
#include <cstdint>
#include <string>

namespace vellora::xlsx {

inline std::string grouped(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

} // namespace vellora::xlsx
