#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace vellora::service {

// Where the service reads the time, so tests can move it (link expiry, the day's counter).
class Clock {
public:
    virtual ~Clock() = default;
    // Whole seconds since the Unix epoch.
    virtual std::int64_t now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t now() const override
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

// A clock that stands still until told to move.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t start) : now_(start) {}
    std::int64_t now() const override { return now_.load(); }
    void advance(std::int64_t seconds) { now_ += seconds; }

private:
    std::atomic<std::int64_t> now_;
};

// The UTC date of `epoch_seconds` as "YYYY-MM-DD".
std::string utc_day(std::int64_t epoch_seconds);

} // namespace vellora::service
