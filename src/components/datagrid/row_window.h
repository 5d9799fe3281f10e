#pragma once

#include <cstddef>
#include <utility>
#include <vector>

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

// The element each row of `now` is shown in, as a number: a row that stays in the window keeps the
// element it had in `before` (whose rows had `before_slots`), and the rows that come in take the
// elements of the rows that left, in their order, then new numbers from `next_slot`. A jump to
// another part of the list so rewrites the cells of the same elements instead of building rows
// anew, and a step of a scroll moves the elements that left at one edge to the other.
std::vector<std::size_t> recycled_slots(const RowWindow& before, const std::vector<std::size_t>& before_slots,
    const RowWindow& now, std::size_t& next_slot);

// Where a list's rows go in the page. A list up to `tallest` pixels tall is laid out whole: the
// page's scroll offset is the list's. A taller one is laid out `tallest` pixels tall, and its scroll
// range stands for the whole list's: scrolled to the end of the page, the view is at the end of
// the list, and the rows around the view's place in the list are laid out where the view is.
struct ScrollSpace {
    std::size_t row_count = 0;
    double row_height = 0;
    double list_height = 0; // every row's height together
    double page_height = 0; // the height laid out (the list's, or `tallest`)
    double viewport_height = 0;

    // How much further the list moves than the page (1 when laid out whole).
    double scale() const;
    // The list's offset for the page's scroll offset.
    double list_offset(double page_offset) const;
    // The heights of the spacers above and below `window` (rows of `row_height`) that put the row at
    // `list_offset` where the page is scrolled to.
    std::pair<double, double> spacers(const RowWindow& window, double page_offset, double list_offset) const;
};

ScrollSpace scroll_space(std::size_t row_count, double row_height, double viewport_height, double tallest);

} // namespace vellora::grid
