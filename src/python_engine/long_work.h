#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vellora {

// One long load or export as the main thread sees it while a pool thread does it: how far it has
// come, and whether the user asked it to stop. The work records its figures between blocks (a few
// hundred times in all, whatever the file's size); the grid reads them a few times a second.
class LongWork {
public:
    // What `done` and `total` count.
    enum class Unit { none, read_bytes, unpacked_bytes, read_rows, written_rows };

    struct Progress {
        std::uint64_t done = 0;
        std::uint64_t total = 0; // 0 while unknown
        Unit unit = Unit::none;
        bool operator==(const Progress&) const = default;

        // done / total within [0, 1]; 0 while the total is unknown.
        double fraction() const;
    };

    // From any thread.
    Progress progress() const;
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // The work stops at its next block (and a load's Python code at its next step); a finished
    // work is left alone.
    void cancel();

    // From the thread doing the work.
    void record(Progress progress);
    // A load's Python code can also be interrupted between blocks (see code_interruption.h):
    // the run it is under, or 0.
    void set_interruptible_run(std::uint64_t run);

private:
    mutable std::mutex lock_;
    Progress progress_;
    std::uint64_t run_ = 0;
    std::atomic<bool> cancelled_{false};
};

} // namespace vellora
