#include "excel_serial.h"

#include "civil_date.h"

namespace vellora::xlsx {

double excel_serial_from_unix_micros(std::int64_t micros, Moment moment)
{
    // 1899-12-31 is day 0; 1970-01-01 is 25,568 days later.
    constexpr std::int64_t micros_per_day = 86'400'000'000;
    constexpr std::int64_t epoch_offset_days = 25'568;
    const auto [unix_days, rest] = split_days(micros, micros_per_day);
    const std::int64_t days = unix_days + epoch_offset_days;
    // Whole seconds and the microseconds past them, each exact before they are added up.
    const std::int64_t whole_seconds = rest / 1'000'000;
    const auto seconds = static_cast<double>(whole_seconds);
    const auto fraction = static_cast<double>(rest % 1'000'000) / 1e6;
    double serial = static_cast<double>(days) + (seconds + fraction) / 86400.0;
    // Like the Python xlsxwriter that pandas exports with: a date and time on 1900-01-01 is taken
    // for a time of day alone.
    if (moment == Moment::DateAndTime && days == 1)
        serial -= 1;
    if (serial > 59)
        serial += 1;
    return serial;
}

} // namespace vellora::xlsx
