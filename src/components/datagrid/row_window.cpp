/*
 * Works out which rows of a long list to lay out, in which elements, and where in the page.
 * row_window and next_row_window turn a scroll geometry into a range of rows, recycled_slots
 * assigns element numbers to that range, and ScrollSpace converts between page and list offsets
 * when the list is taller than the page may be. It is plain arithmetic with no state of its own;
 * the one thing it changes for a caller is the next_slot counter. Scroll measurements that are NaN
 * or infinite are replaced before they can reach a conversion to a row number.
 */
#include "components/datagrid/row_window.h"

#include <algorithm>
#include <cmath>

namespace vellora::grid {

namespace {

// NaN fails the first test and infinity the second. The functions that divide by the row height
// check this first.
bool measured(const RowGeometry& geometry) { return geometry.row_height > 0 && std::isfinite(geometry.row_height); }

// The rows the view covers, [first, end); needs a measured row height.
RowWindow rows_in_view(const RowGeometry& geometry, std::size_t row_count)
{
    const double row_height = geometry.row_height;
    const double viewport = std::isfinite(geometry.viewport_height) ? std::max(0.0, geometry.viewport_height) : 0.0;
    const double list_height = static_cast<double>(row_count) * row_height;
    double offset = std::isfinite(geometry.scroll_offset) ? geometry.scroll_offset : 0.0;
    // The inner max keeps the upper bound at 0 when the list is shorter than the viewport, as
    // std::clamp needs a lower bound no greater than the upper one.
    offset = std::clamp(offset, 0.0, std::max(0.0, list_height - viewport));
    // Rounding outwards counts rows that are only partly visible. With 20 px rows, a 100 px
    // viewport and an offset of 50, the range is [2, 8). The end can pass row_count when the
    // viewport is taller than the list, so callers cap it.
    return {static_cast<std::size_t>(std::floor(offset / row_height)),
        static_cast<std::size_t>(std::ceil((offset + viewport) / row_height))};
}

} // namespace

RowWindow row_window(
    const RowGeometry& geometry, std::size_t row_count, std::size_t overscan, std::size_t unmeasured_rows)
{
    if (!measured(geometry))
        return {0, std::min(row_count, unmeasured_rows)};

    const double row_height = geometry.row_height;
    const double list_height = static_cast<double>(row_count) * row_height;
    const RowWindow view = rows_in_view(geometry, row_count);
    const std::size_t first_in_view = view.first;
    const std::size_t end_in_view = view.end;
    const double lead = std::isfinite(geometry.lead) ? geometry.lead : 0.0;
    // The lead is capped at the list's height before the cast, so a huge value cannot overflow the
    // integer. A lead of -50 with 20 px rows gives 3 rows, added above only.
    const auto lead_rows = static_cast<std::size_t>(std::ceil(std::min(std::abs(lead), list_height) / row_height));
    const std::size_t above = overscan + (lead < 0 ? lead_rows : 0);
    const std::size_t below = overscan + (lead > 0 ? lead_rows : 0);
    RowWindow window;
    // The comparison comes before the subtraction because an unsigned difference below zero would
    // wrap to a huge row number.
    window.first = std::min(row_count, first_in_view > above ? first_in_view - above : 0);
    // A viewport of height 0 resting exactly on a row edge gives an empty view such as [2, 2);
    // first_in_view + 1 still counts one row there.
    window.end = std::min(row_count, std::max(end_in_view, first_in_view + 1) + below);
    return window;
}

RowWindow next_row_window(const RowWindow& shown, const RowGeometry& geometry, std::size_t row_count,
    std::size_t overscan, std::size_t unmeasured_rows, std::size_t least_margin)
{
    // A window that is empty or reaches past a list that has since shrunk cannot be kept, whatever
    // the view is.
    if (!measured(geometry) || shown.end > row_count || shown.first >= shown.end)
        return row_window(geometry, row_count, overscan, unmeasured_rows);
    const RowWindow view = rows_in_view(geometry, row_count);
    // Where the list is heading, the margin also holds the next step (as long as the last one):
    // that step must find rows without waiting for a new window.
    const double lead = std::isfinite(geometry.lead) ? geometry.lead : 0.0;
    const double list_height = static_cast<double>(row_count) * geometry.row_height;
    const auto lead_rows =
        static_cast<std::size_t>(std::ceil(std::min(std::abs(lead), list_height) / geometry.row_height));
    const std::size_t margin_above = least_margin + (lead < 0 ? lead_rows : 0);
    const std::size_t margin_below = least_margin + (lead > 0 ? lead_rows : 0);
    // The needed range is cut to the list, so at either end no margin is demanded where no rows
    // exist. For a view of [2, 8), a least margin of 4, no lead and 100 rows it is [0, 12), and a
    // shown window of [0, 18) stays.
    const std::size_t needed_first = view.first > margin_above ? view.first - margin_above : 0;
    const std::size_t needed_end = std::min(row_count, std::max(view.end, view.first + 1) + margin_below);
    if (shown.first <= needed_first && shown.end >= needed_end)
        return shown;
    return row_window(geometry, row_count, overscan, unmeasured_rows);
}

std::vector<std::size_t> recycled_slots(
    const RowWindow& before, const std::vector<std::size_t>& before_slots, const RowWindow& now, std::size_t& next_slot)
{
    const auto held_before = [&](std::size_t row) {
        return row >= before.first && row < before.end && row - before.first < before_slots.size();
    };
    // Going from [0, 4) in slots 0, 1, 2, 3 to [2, 6) releases 0 and 1, and the result is 2, 3, 0,
    // 1 with next_slot unchanged. Released numbers left over when the window shrinks are dropped;
    // next_slot never goes back.
    std::vector<std::size_t> released;
    for (std::size_t row = before.first; row < before.end && row - before.first < before_slots.size(); ++row) {
        if (row < now.first || row >= now.end)
            released.push_back(before_slots[row - before.first]);
    }
    std::vector<std::size_t> slots;
    slots.reserve(now.end > now.first ? now.end - now.first : 0);
    std::size_t reused = 0;
    for (std::size_t row = now.first; row < now.end; ++row) {
        if (held_before(row))
            slots.push_back(before_slots[row - before.first]);
        else
            slots.push_back(reused < released.size() ? released[reused++] : next_slot++);
    }
    return slots;
}

ScrollSpace scroll_space(std::size_t row_count, double row_height, double viewport_height, double tallest)
{
    ScrollSpace space;
    space.row_count = row_count;
    space.row_height = std::isfinite(row_height) && row_height > 0 ? row_height : 0;
    space.viewport_height = std::isfinite(viewport_height) ? std::max(0.0, viewport_height) : 0;
    space.list_height = static_cast<double>(row_count) * space.row_height;
    space.page_height = std::min(space.list_height, tallest);
    return space;
}

double ScrollSpace::scale() const
{
    const double page_range = page_height - viewport_height;
    const double list_range = list_height - viewport_height;
    // With a list of 2100 px, a page of 1100 and a viewport of 100, the ranges are 2000 and 1000,
    // so the scale is 2. A page with no scroll range gives 1 instead of a division by zero.
    return page_range > 0 && list_range > page_range ? list_range / page_range : 1.0;
}

double ScrollSpace::list_offset(double page_offset) const
{
    if (!std::isfinite(page_offset))
        return 0;
    if (page_height >= list_height)
        return page_offset;
    const double page_range = std::max(0.0, page_height - viewport_height);
    return std::clamp(page_offset, 0.0, page_range) * scale();
}

std::pair<double, double> ScrollSpace::spacers(const RowWindow& window, double page_offset, double list_offset) const
{
    // The window must satisfy first <= end <= row_count, since these unsigned differences would
    // otherwise wrap.
    const double rows_height = static_cast<double>(window.end - window.first) * row_height;
    if (page_height >= list_height) {
        return {
            static_cast<double>(window.first) * row_height, static_cast<double>(row_count - window.end) * row_height};
    }
    // The row at `list_offset` in the list sits at `page_offset` in the page; the spacers keep the
    // page's height whatever rows are laid out.
    const double page_range = std::max(0.0, page_height - viewport_height);
    const double offset = std::isfinite(page_offset) ? std::clamp(page_offset, 0.0, page_range) : 0.0;
    // In that 2100 px list with 20 px rows, page offset 500 stands for list offset 1000. The
    // window [45, 60) starts at 900, 100 px above the view, so the upper spacer is 400, the rows
    // take 300 and the lower spacer is 400: 1100 in all.
    const double above = std::clamp(offset - (list_offset - static_cast<double>(window.first) * row_height), 0.0,
        std::max(0.0, page_height - rows_height));
    return {above, std::max(0.0, page_height - above - rows_height)};
}

} // namespace vellora::grid
