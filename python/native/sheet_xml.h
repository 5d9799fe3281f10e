#pragma once

// The XML of a worksheet, formatted into a buffer that its owner hands on whenever it is full.
// Numbers are written in their shortest form that reads back to the same double, never through
// the C library (whose locale may want a decimal comma); texts are inline strings, never
// formulas.
#include <cstdint>
#include <string>
#include <string_view>

namespace vellora::xlsx {

// The cell formats of the workbook's styles part, by position.
enum class CellStyle : std::uint8_t { None = 0, Header = 1, DateTime = 2, Date = 3, Days = 4 };

class SheetXml {
public:
    // Starts the worksheet: everything before its first row. `dimension`: the range the cells
    // span, such as "A1:C10".
    explicit SheetXml(std::string_view dimension);

    // Cells come row by row, left to right.
    void number(std::uint32_t row, std::uint16_t column, double value, CellStyle style);
    // `utf8` holds no lone surrogates; characters XML cannot carry are escaped as Excel reads them.
    void text(std::uint32_t row, std::uint16_t column, std::string_view utf8, CellStyle style);
    void boolean(std::uint32_t row, std::uint16_t column, bool value, CellStyle style);
    // A cell with a style and no value.
    void blank(std::uint32_t row, std::uint16_t column, CellStyle style);
    // Everything after the last row.
    void end();

    bool full() const { return used_ >= block_bytes; }
    // The XML formatted since the last take.
    std::string take();
    // Goes on in `buffer` (emptied) after a take.
    void continue_in(std::string&& buffer);

private:
    static constexpr std::size_t block_bytes = 1 << 20;

    char* room(std::size_t bytes);
    void start_cell(std::uint32_t row, std::uint16_t column, CellStyle style, std::string_view type);
    void append(std::string_view bytes);
    void append_escaped(std::string_view utf8);

    std::string buffer_;
    std::size_t used_ = 0;
    bool row_open_ = false;
    std::uint32_t row_ = 0;
    char row_digits_[12] = {};
    std::size_t row_digits_size_ = 0;
};

// "A1"-style name of a zero-based cell.
std::string cell_name(std::uint32_t row, std::uint16_t column);

} // namespace vellora::xlsx
