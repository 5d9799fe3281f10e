#pragma once

// Writes a workbook of one worksheet, streaming: each row's XML is compressed on other threads
// and goes into the file while later rows are still being formatted, so memory stays flat however
// long the table is. Cells must come row by row, left to right.
#include "deflate_stream.h"
#include "sheet_xml.h"
#include "zip_writer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vellora::xlsx {

class SheetWriter {
public:
    // `rows` and `columns`: how far the cells to come reach, counted from A1; `sheet_size_bound`:
    // at most how many bytes the sheet's XML takes (past 4 GiB its part is written with ZIP64
    // sizes). `zip64` asks for ZIP64 records everywhere, as for a file past 4 GiB (to test the
    // readers of such files on small ones). Throws WriteFailed.
    SheetWriter(const std::string& path, std::uint32_t rows, std::uint16_t columns, std::uint64_t sheet_size_bound,
        ZipWriter::Zip64 zip64 = ZipWriter::Zip64::where_needed);
    SheetWriter(const SheetWriter&) = delete;
    SheetWriter& operator=(const SheetWriter&) = delete;

    // Each throws WriteFailed once the file cannot be written.
    void number(std::uint32_t row, std::uint16_t column, double value, CellStyle style);
    // `utf8`: valid UTF-8.
    void text(std::uint32_t row, std::uint16_t column, std::string_view utf8, CellStyle style);
    void boolean(std::uint32_t row, std::uint16_t column, bool value, CellStyle style);
    // A blank cell is only written when it carries a style.
    void blank(std::uint32_t row, std::uint16_t column, CellStyle style);
    // Finishes the file; without it the destructor still releases everything, leaving an
    // unfinished file for the caller to remove.
    void close();

private:
    void hand_on_if_full();

    // Declared first so that it is destroyed last: the compressing thread writes into it.
    ZipWriter zip_;
    SheetXml xml_;
    std::unique_ptr<DeflateStream> rows_;
};

} // namespace vellora::xlsx
