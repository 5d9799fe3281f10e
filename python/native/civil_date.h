#pragma once

// Day counts of the proleptic Gregorian calendar, as Python's datetime counts them.
#include <cstdint>

namespace vellora::xlsx {

// Days from 0001-01-01 (day 0) to the given date.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468 + 719162;
}

struct CivilDate {
    int year;
    unsigned month;
    unsigned day;
};

// The date `days` after 0001-01-01.
constexpr CivilDate civil_from_days(std::int64_t days)
{
    const std::int64_t z = days - 719162 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(z - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    return {static_cast<int>(static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2)), month,
        day_of_year - (153 * shifted_month + 2) / 5 + 1};
}

inline constexpr std::int64_t unix_epoch_days = days_from_civil(1970, 1, 1);

struct DaysAndRest {
    std::int64_t days;
    std::int64_t rest; // 0 <= rest < the units in a day
};

// `count` units (seconds, microseconds) as whole days and what is left of the last, rounding
// moments before 1970 towards the past.
constexpr DaysAndRest split_days(std::int64_t count, std::int64_t units_per_day)
{
    DaysAndRest split{count / units_per_day, count % units_per_day};
    if (split.rest < 0) {
        split.rest += units_per_day;
        --split.days;
    }
    return split;
}

} // namespace vellora::xlsx
