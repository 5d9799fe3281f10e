#include "xlsx_writer.h"

#include "package_parts.h"

#include <chrono>
#include <system_error>

namespace vellora::xlsx {

namespace {

// zlib's level 5 compresses sheet XML about half again as fast as its default 6, for files a
// percent or two larger: the rows are most of an export's time.
constexpr int rows_compression_level = 5;
// The other parts are a few kilobytes.
constexpr int fixed_parts_compression_level = 6;

std::string dimension(std::uint32_t rows, std::uint16_t columns)
{
    if (rows <= 1 && columns <= 1)
        return "A1";
    return "A1:" + cell_name(rows - 1, static_cast<std::uint16_t>(columns - 1));
}

// Runs `call`, reporting a failure of the compressing thread (or of its writes) as WriteFailed.
template <typename Call>
auto reporting_write_failures(Call call)
{
    try {
        return call();
    } catch (const WriteFailed&) {
        throw;
    } catch (const std::runtime_error& error) {
        throw WriteFailed(error.what());
    }
}

std::int64_t unix_seconds_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

SheetWriter::SheetWriter(const std::string& path, std::uint32_t rows, std::uint16_t columns,
    std::uint64_t sheet_size_bound, ZipWriter::Zip64 zip64)
    : zip_(path, zip64), xml_(dimension(rows, columns))
{
    for (const auto& part : fixed_package_parts(unix_seconds_now()))
        zip_.add(part.name, part.content, fixed_parts_compression_level);
    // Deflate never grows data by more than a few bytes in 16 KiB: the compressed part is no
    // larger than the XML but for a margin.
    constexpr std::uint64_t zip32_limit = 0xFFFFFFFFu;
    zip_.begin_streamed(worksheet_part_name, sheet_size_bound >= zip32_limit - zip32_limit / 1024);
    try {
        rows_ = std::make_unique<DeflateStream>(
            rows_compression_level, [this](const char* data, std::size_t size) { zip_.write(data, size); });
    } catch (const std::system_error& error) {
        throw WriteFailed(std::string("cannot start the compression: ") + error.what());
    }
}

void SheetWriter::hand_on_if_full()
{
    if (!xml_.full())
        return;
    reporting_write_failures([this] { xml_.continue_in(rows_->write(xml_.take())); });
}

void SheetWriter::number(std::uint32_t row, std::uint16_t column, double value, CellStyle style)
{
    xml_.number(row, column, value, style);
    hand_on_if_full();
}

void SheetWriter::text(std::uint32_t row, std::uint16_t column, std::string_view utf8, CellStyle style)
{
    xml_.text(row, column, utf8, style);
    hand_on_if_full();
}

void SheetWriter::boolean(std::uint32_t row, std::uint16_t column, bool value, CellStyle style)
{
    xml_.boolean(row, column, value, style);
    hand_on_if_full();
}

void SheetWriter::blank(std::uint32_t row, std::uint16_t column, CellStyle style)
{
    if (style == CellStyle::None)
        return;
    xml_.blank(row, column, style);
    hand_on_if_full();
}

void SheetWriter::close()
{
    xml_.end();
    const DeflatedSizes sizes = reporting_write_failures([this] {
        rows_->write(xml_.take());
        return rows_->finish();
    });
    zip_.end_streamed(sizes);
    zip_.finish();
}

} // namespace vellora::xlsx
