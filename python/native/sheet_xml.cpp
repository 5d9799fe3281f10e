#include "sheet_xml.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace vellora::xlsx {

namespace {

constexpr std::string_view sheet_head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><dimension ref=\"";
constexpr std::string_view sheet_head_after_dimension =
    "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
    "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
constexpr std::string_view sheet_tail =
    "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" "
    "bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";

// Room for a cell's markup besides its value: reference, style, type and tags.
constexpr std::size_t cell_markup_bytes = 128;
// One byte of text takes up to seven in the XML: a control character becomes _x001F_.
constexpr std::size_t escaped_bytes_per_byte = 7;
// A buffer starts this much larger than a block, so a block rarely needs to grow past it.
constexpr std::size_t buffer_headroom_bytes = 64 << 10;

// Bytes a text cannot carry as they are: markup, the control characters XML 1.0 has no place
// for (tab and line feed it has), and the lead byte of U+FFFE and U+FFFF, which it refuses too.
constexpr std::array<bool, 256> special_bytes = [] {
    std::array<bool, 256> table{};
    for (int byte = 0; byte < 0x20; ++byte)
        table[byte] = byte != '\t' && byte != '\n';
    table['<'] = table['>'] = table['&'] = true;
    table[0xEF] = true;
    return table;
}();

template <std::size_t size>
char* copy(char* out, const char (&text)[size])
{
    std::memcpy(out, text, size - 1);
    return out + size - 1;
}

char* copy(char* out, std::string_view text)
{
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Letters of a zero-based column ("A", ..., "XFD"); returns the end of what it wrote.
char* column_letters(std::uint16_t column, char* out)
{
    char reversed[4];
    std::size_t count = 0;
    for (unsigned number = column + 1u; number > 0; number = (number - 1) / 26)
        reversed[count++] = static_cast<char>('A' + (number - 1) % 26);
    while (count > 0)
        *out++ = reversed[--count];
    return out;
}

// Whitespace at either end of a text is lost unless the element says to keep it.
bool needs_preserve(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    return !text.empty() && (space(text.front()) || space(text.back()));
}

} // namespace

SheetXml::SheetXml(std::string_view dimension)
{
    buffer_.resize(block_bytes + buffer_headroom_bytes);
    append(sheet_head);
    append(dimension);
    append(sheet_head_after_dimension);
}

char* SheetXml::room(std::size_t bytes)
{
    if (used_ + bytes > buffer_.size())
        buffer_.resize(std::max(buffer_.size() * 2, used_ + bytes));
    return buffer_.data() + used_;
}

void SheetXml::append(std::string_view bytes)
{
    char* out = copy(room(bytes.size()), bytes);
    used_ = static_cast<std::size_t>(out - buffer_.data());
}

void SheetXml::start_cell(std::uint32_t row, std::uint16_t column, CellStyle style, std::string_view type)
{
    if (!row_open_ || row != row_) {
        if (row_open_)
            append("</row>");
        row_ = row;
        row_open_ = true;
        row_digits_size_ = static_cast<std::size_t>(
            std::to_chars(row_digits_, row_digits_ + sizeof row_digits_, std::uint64_t{row} + 1).ptr - row_digits_);
        append("<row r=\"");
        append(std::string_view(row_digits_, row_digits_size_));
        append("\">");
    }
    char* out = copy(room(cell_markup_bytes), "<c r=\"");
    out = column_letters(column, out);
    out = copy(out, std::string_view(row_digits_, row_digits_size_));
    *out++ = '"';
    if (style != CellStyle::None) {
        out = copy(out, " s=\"");
        *out++ = static_cast<char>('0' + static_cast<int>(style));
        *out++ = '"';
    }
    out = copy(out, type);
    used_ = static_cast<std::size_t>(out - buffer_.data());
}

void SheetXml::number(std::uint32_t row, std::uint16_t column, double value, CellStyle style)
{
    start_cell(row, column, style, "><v>");
    // The longest shortest form of a double, "-2.2250738585072014e-308", and the closing tags.
    constexpr std::size_t number_bytes = 32;
    char* out = room(number_bytes + 16);
    char* const digits = out;
    out = std::to_chars(out, out + number_bytes, value).ptr;
    // The exponent's letter as Excel writes it.
    if (char* exponent = static_cast<char*>(std::memchr(digits, 'e', static_cast<std::size_t>(out - digits))))
        *exponent = 'E';
    out = copy(out, "</v></c>");
    used_ = static_cast<std::size_t>(out - buffer_.data());
}

void SheetXml::boolean(std::uint32_t row, std::uint16_t column, bool value, CellStyle style)
{
    start_cell(row, column, style, " t=\"b\"><v>");
    append(value ? "1</v></c>" : "0</v></c>");
}

void SheetXml::blank(std::uint32_t row, std::uint16_t column, CellStyle style) { start_cell(row, column, style, "/>"); }

void SheetXml::text(std::uint32_t row, std::uint16_t column, std::string_view utf8, CellStyle style)
{
    start_cell(row, column, style,
        needs_preserve(utf8) ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">" : " t=\"inlineStr\"><is><t>");
    append_escaped(utf8);
    append("</t></is></c>");
}

void SheetXml::append_escaped(std::string_view utf8)
{
    char* out = room(utf8.size() * escaped_bytes_per_byte);
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = in + utf8.size();
    while (in < end) {
        const auto* const plain = in;
        while (in < end && !special_bytes[*in])
            ++in;
        std::memcpy(out, plain, static_cast<std::size_t>(in - plain));
        out += in - plain;
        if (in == end)
            break;
        const unsigned char byte = *in++;
        if (byte == '<') {
            out = copy(out, "&lt;");
        } else if (byte == '>') {
            out = copy(out, "&gt;");
        } else if (byte == '&') {
            out = copy(out, "&amp;");
        } else if (byte == 0xEF) {
            // U+FFFE and U+FFFF are EF BF BE and EF BF BF; other characters starting with EF pass.
            if (end - in >= 2 && in[0] == 0xBF && (in[1] == 0xBE || in[1] == 0xBF)) {
                out = copy(out, in[1] == 0xBE ? "_xFFFE_" : "_xFFFF_");
                in += 2;
            } else {
                *out++ = static_cast<char>(byte);
            }
        } else {
            // A control character, as Excel escapes it: _x0001_.
            constexpr char hex[] = "0123456789ABCDEF";
            out = copy(out, "_x00");
            *out++ = hex[byte >> 4];
            *out++ = hex[byte & 0xF];
            *out++ = '_';
        }
    }
    used_ = static_cast<std::size_t>(out - buffer_.data());
}

void SheetXml::end()
{
    if (row_open_)
        append("</row>");
    row_open_ = false;
    append(sheet_tail);
}

std::string SheetXml::take()
{
    buffer_.resize(used_);
    used_ = 0;
    return std::move(buffer_);
}

void SheetXml::continue_in(std::string&& buffer)
{
    buffer_ = std::move(buffer);
    buffer_.clear();
    used_ = 0;
    buffer_.resize(std::max(buffer_.capacity(), block_bytes + buffer_headroom_bytes));
}

std::string cell_name(std::uint32_t row, std::uint16_t column)
{
    char letters[4];
    return std::string(letters, column_letters(column, letters)) + std::to_string(std::uint64_t{row} + 1);
}

} // namespace vellora::xlsx
