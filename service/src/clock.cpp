/*
 * Formats Unix seconds as a UTC date through the chrono calendar types, with no time zone lookup.
 */
#include "clock.h"

#include <cstdio>

namespace vellora::service {

std::string utc_day(std::int64_t epoch_seconds)
{
    // Floor rounds towards the past, so -1 gives 1969-12-31, not 1970-01-01.
    const std::chrono::sys_days day =
        std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(epoch_seconds)));
    const std::chrono::year_month_day date(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

} // namespace vellora::service
