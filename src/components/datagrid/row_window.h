#pragma once

#include <cstddef>

namespace vellora::grid {

// The rows of a long list that the page holds: [first, end) of the list, so that only the rows in
// the scrolled view plus a margin exist while spacers of first × row_height and
// (count − end) × row_height keep the scroll height true.
struct RowWindow {
    std::size_t first = 0;
    std::size_t end = 0;
    bool operator==(const RowWindow&) const = default;
};

struct RowGeometry {
    double scroll_offset = 0;   // how far the list is scrolled (CSS pixels from its top)
    double viewport_height = 0; // the height of the view onto it
    double row_height = 0;      // the distance from one row's top to the next one's
    double lead = 0;            // extra pixels beyond the view where the list is heading (signed:
                                // positive downwards), so the next scroll step finds rows there
};

// The window for `geometry` over `row_count` rows, with `overscan` extra rows above and below the
// view, and the lead's rows besides. An offset past the end counts as scrolled to the bottom (the page clamps its scroll
// position a moment after the list shrinks), a negative one as the top. Without a row height
// (not measured yet) the window is the first `unmeasured_rows` rows.
RowWindow row_window(
    const RowGeometry& geometry, std::size_t row_count, std::size_t overscan, std::size_t unmeasured_rows);

// The window to show after `shown`: `shown` itself while it still holds the view and at least
// `least_margin` rows beyond it on each side (where the list has them), and the lead's rows besides
// where the list is heading; otherwise row_window's.
// A window that stays puts nothing new in the page, so most steps of a scroll only move pixels and
// the rows change in bursts, not at every frame.
RowWindow next_row_window(const RowWindow& shown, const RowGeometry& geometry, std::size_t row_count,
    std::size_t overscan, std::size_t unmeasured_rows, std::size_t least_margin);

} // namespace vellora::grid
