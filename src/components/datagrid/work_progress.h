#pragma once

#include "framework/event.h"
#include "framework/node.h"
#include "python_engine/long_work.h"

#include <cstdint>
#include <string>

namespace vellora::grid {

// "12.3 MB", "999 KB", "1.05 GB": decimal units, three significant digits from 1 MB up.
std::string byte_size_text(std::uint64_t bytes);

// "250,000"
std::string grouped_count(std::uint64_t count);

// What the bar says beside its percentage: "N of M" in the work's unit, or "N read" while the
// total is unknown; empty when the work has not reported yet.
std::string progress_figures(const LongWork::Progress& progress);

// The status area's view of one running work: its label, a bar with the fraction done, the
// figures, and a Cancel button (disabled once clicked).
framework::Node work_progress_view(
    const std::string& label, const LongWork::Progress& progress, bool cancelling, framework::EventHandler cancel);

} // namespace vellora::grid
