/*
 * Estimates how wide the grid's columns must be from the text of their cells. display_width
 * decodes UTF-8 by hand and adds up zero, one or two cells per character; column_widths keeps the
 * largest result for each column over all rows.
 */
#include "components/datagrid/column_widths.h"

#include <algorithm>
#include <cstdint>

namespace vellora::grid {

namespace {

// Besides East Asian blocks this takes in two emoji ranges.
bool is_wide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
        (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
        (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
        (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The zero-width joiner and the variation selectors count as nothing too, so an emoji followed by
// U+FE0F stays two cells wide.
bool is_combining(char32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
        (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
}

} // namespace

std::size_t display_width(std::string_view text)
{
    std::size_t width = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++width;
            ++i;
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A stray continuation byte, or a sequence cut off by the end of the text, counts one
        // cell, and decoding resumes at the next byte.
        if (length == 1 || i + length > text.size()) {
            ++width;
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits: for length 3 it is 0x0F, so E4 B8 AD
        // becomes U+4E2D, which is wide and adds two.
        char32_t c = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        width += is_combining(c) ? 0 : is_wide(c) ? 2 : 1;
        i += length;
    }
    return width;
}

std::vector<std::size_t> column_widths(const CellTable& rows, std::size_t column_count)
{
    std::vector<std::size_t> widths(column_count, 0);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // Rows may be shorter or longer than `column_count`; the smaller number keeps both indexes
        // in range.
        const std::size_t cells = std::min(rows.row_size(row), column_count);
        for (std::size_t column = 0; column < cells; ++column) {
            const std::string_view cell = rows.cell(row, column);
            // Never more characters than bytes: a cell no longer than the widest so far is skipped.
            if (cell.size() > widths[column])
                widths[column] = std::max(widths[column], display_width(cell));
        }
    }
    return widths;
}

} // namespace vellora::grid
