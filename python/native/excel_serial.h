#pragma once

// Moments as Excel counts them: days since 1899-12-31 in the 1900 date system, with its phantom
// 29 February 1900.
#include <cstdint>

namespace vellora::xlsx {

// Whether a moment is a plain date or a date and time (they are counted slightly differently).
enum class Moment { Date, DateAndTime };

// Serial day number of a moment given in microseconds since 1970-01-01.
double excel_serial_from_unix_micros(std::int64_t micros, Moment moment);

} // namespace vellora::xlsx
