/*
 * Writes log lines to stderr, each with a UTC time stamp.
 */
#include "service_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace vellora::service {

void log_line(const std::string& text)
{
    static std::mutex mutex;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Keeps lines from different threads whole; the stamp is made before the wait, so neighbouring
    // lines may be slightly out of order.
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s vellora-service: %s\n", stamp, text.c_str());
    std::fflush(stderr);
}

} // namespace vellora::service
