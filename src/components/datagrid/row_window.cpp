#include "components/datagrid/row_window.h"

#include <algorithm>
#include <cmath>

namespace vellora::grid {

RowWindow row_window(
    const RowGeometry& geometry, std::size_t row_count, std::size_t overscan, std::size_t unmeasured_rows)
{
    const double row_height = geometry.row_height;
    if (!(row_height > 0) || !std::isfinite(row_height))
        return {0, std::min(row_count, unmeasured_rows)};

    const double viewport = std::isfinite(geometry.viewport_height) ? std::max(0.0, geometry.viewport_height) : 0.0;
    const double list_height = static_cast<double>(row_count) * row_height;
    double offset = std::isfinite(geometry.scroll_offset) ? geometry.scroll_offset : 0.0;
    offset = std::clamp(offset, 0.0, std::max(0.0, list_height - viewport));

    const auto first_in_view = static_cast<std::size_t>(std::floor(offset / row_height));
    const auto end_in_view = static_cast<std::size_t>(std::ceil((offset + viewport) / row_height));
    const double lead = std::isfinite(geometry.lead) ? geometry.lead : 0.0;
    const auto lead_rows = static_cast<std::size_t>(std::ceil(std::min(std::abs(lead), list_height) / row_height));
    const std::size_t above = overscan + (lead < 0 ? lead_rows : 0);
    const std::size_t below = overscan + (lead > 0 ? lead_rows : 0);
    RowWindow window;
    window.first = std::min(row_count, first_in_view > above ? first_in_view - above : 0);
    window.end = std::min(row_count, std::max(end_in_view, first_in_view + 1) + below);
    return window;
}

} // namespace vellora::grid
