#include "python_engine/preview_columns.h"

#include "python_engine/data_preview_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace vellora {

namespace {

using python_support::Reference;

enum class Kind { text, integer, floating, whole };

struct Column {
    Kind kind = Kind::text;
    PyObject* data = nullptr; // borrowed from the triple
    const char* bytes = nullptr;
    std::size_t count = 0;
    // The numbers' memory: a buffer lent by `data` (bytes, or the column's own array) until the
    // preview is read.
    Py_buffer buffer{};
    bool holds_buffer = false;

    Column() = default;
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    ~Column()
    {
        if (holds_buffer)
            PyBuffer_Release(&buffer);
    }
};

std::optional<Kind> kind_named(PyObject* name)
{
    if (!PyUnicode_Check(name))
        return std::nullopt;
    constexpr std::pair<const char*, Kind> kinds[] = {
        {"text", Kind::text}, {"int", Kind::integer}, {"float", Kind::floating}, {"whole", Kind::whole}};
    for (const auto& [text, kind] : kinds) {
        if (PyUnicode_CompareWithASCIIString(name, text) == 0)
            return kind;
    }
    return std::nullopt;
}

std::optional<std::string> read_column(PyObject* part, std::size_t position, Column& column)
{
    const std::string where = "column " + std::to_string(position + 1);
    if (!PyTuple_Check(part) || PyTuple_GET_SIZE(part) != 2)
        return where + " is not a (kind, data) pair";
    const auto kind = kind_named(PyTuple_GET_ITEM(part, 0));
    if (!kind)
        return where + " has an unknown kind";
    column.kind = *kind;
    column.data = PyTuple_GET_ITEM(part, 1);
    if (column.kind == Kind::text) {
        if (!PyList_Check(column.data))
            return where + " holds no list of texts";
        column.count = static_cast<std::size_t>(PyList_GET_SIZE(column.data));
        return std::nullopt;
    }
    // Any contiguous buffer of 8-byte values will do: the module lends a column's own array, so
    // the numbers are not copied on their way.
    if (!PyObject_CheckBuffer(column.data) || PyObject_GetBuffer(column.data, &column.buffer, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        return where + " holds no 8-byte values";
    }
    column.holds_buffer = true;
    if (column.buffer.len % 8 != 0)
        return where + " holds no 8-byte values";
    column.bytes = static_cast<const char*>(column.buffer.buf);
    column.count = static_cast<std::size_t>(column.buffer.len) / 8;
    return std::nullopt;
}

template <class Value>
Value value_at(const Column& column, std::size_t row)
{
    Value value;
    std::memcpy(&value, column.bytes + row * sizeof(Value), sizeof(Value));
    return value;
}

// False when the cell is not a text or cannot be turned into UTF-8 (a Python error is pending).
bool add_text_cell(PyObject* item, CellTable::Builder& rows, bool& not_text)
{
    if (!PyUnicode_Check(item)) {
        not_text = true;
        return false;
    }
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size)) {
        rows.add_cell(std::string_view(utf8, static_cast<std::size_t>(size)));
        return true;
    }
    // Lone surrogates (from undecodable file names or odd data) have no UTF-8: each becomes "?".
    PyErr_Clear();
    Reference bytes(PyUnicode_AsEncodedString(item, "utf-8", "replace"));
    if (!bytes)
        return false;
    rows.add_cell(
        std::string_view(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))));
    return true;
}

// `value` as "%.15g" writes it, when the shortest text that reads back as `value` has at most 15
// significant digits (most values read from files): the 15-digit rounding is then those very
// digits, as no two texts of 15 digits read as the same normal double. The shortest digits cost
// about two thirds of the 15-digit form. False for other values and for infinities.
bool write_short_float(double value, char* buffer, char* end, std::to_chars_result& written)
{
    // Below the normal range doubles hold fewer digits, and a 15-digit text may not read back.
    if (!std::isfinite(value) || (value != 0 && std::fabs(value) < std::numeric_limits<double>::min()))
        return false;
    // "[-]d[.ddd]e±XX"
    const auto scientific = std::to_chars(buffer, end, value, std::chars_format::scientific);
    if (scientific.ec != std::errc())
        return false;
    char digits[16];
    int count = 0;
    const char* mark = buffer + (value < 0 || std::signbit(value) ? 1 : 0);
    for (; mark < scientific.ptr && *mark != 'e'; ++mark) {
        if (*mark == '.')
            continue;
        if (count == 15)
            return false;
        digits[count++] = *mark;
    }
    if (mark == scientific.ptr)
        return false;
    int exponent = 0;
    std::from_chars(mark + (mark[1] == '+' ? 2 : 1), scientific.ptr, exponent);
    // "%.15g" writes an exponent below -4 or from 15 on, as the scientific form does, and plain
    // digits otherwise.
    if (exponent < -4 || exponent >= 15) {
        written = scientific;
        return true;
    }
    char* out = buffer + (std::signbit(value) ? 1 : 0); // the sign stays where it is
    if (exponent >= 0) {
        for (int i = 0; i <= exponent; ++i)
            *out++ = i < count ? digits[i] : '0';
        if (count > exponent + 1) {
            *out++ = '.';
            for (int i = exponent + 1; i < count; ++i)
                *out++ = digits[i];
        }
    } else {
        *out++ = '0';
        *out++ = '.';
        for (int i = -1; i > exponent; --i)
            *out++ = '0';
        for (int i = 0; i < count; ++i)
            *out++ = digits[i];
    }
    written = {out, std::errc()};
    return true;
}

// The texts the module gives numbers: integers in full, other values with 15 significant digits
// (as "%.15g" writes them), NaN as the empty text.
std::string_view number_text(const Column& column, std::size_t row, char (&buffer)[40])
{
    char* const end = buffer + sizeof buffer;
    std::to_chars_result written{};
    if (column.kind == Kind::integer) {
        written = std::to_chars(buffer, end, value_at<std::int64_t>(column, row));
    } else {
        const auto value = value_at<double>(column, row);
        if (std::isnan(value))
            return {};
        // Whole columns hold only values below 2^53 in size; anything else is written as a float.
        if (column.kind == Kind::whole && std::fabs(value) < 9007199254740992.0)
            written = std::to_chars(buffer, end, static_cast<std::int64_t>(value));
        else if (!write_short_float(value, buffer, end, written))
            written = std::to_chars(buffer, end, value, std::chars_format::general, 15);
    }
    return std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer));
}

} // namespace

std::variant<DataPreview, std::string> read_preview_columns(PyObject* triple)
{
    if (!PyTuple_Check(triple) || PyTuple_GET_SIZE(triple) != 3)
        return std::string("the preview is not an (outline, row count, columns) triple");
    PyObject* outline = PyTuple_GET_ITEM(triple, 0);
    PyObject* row_count_object = PyTuple_GET_ITEM(triple, 1);
    PyObject* parts = PyTuple_GET_ITEM(triple, 2);
    if (!PyUnicode_Check(outline) || !PyLong_Check(row_count_object) || !PyList_Check(parts))
        return std::string("the preview is not an (outline, row count, columns) triple");

    Py_ssize_t outline_size = 0;
    const char* outline_text = PyUnicode_AsUTF8AndSize(outline, &outline_size);
    if (!outline_text)
        return std::string("the preview outline is not UTF-8");
    auto read = read_data_preview(std::string_view(outline_text, static_cast<std::size_t>(outline_size)));
    if (auto* error = std::get_if<JsonReadError>(&read))
        return error->description();
    DataPreview preview = std::get<DataPreview>(std::move(read));
    if (preview.error)
        return preview;

    const long long row_count = PyLong_AsLongLong(row_count_object);
    if (row_count < 0) {
        PyErr_Clear();
        return std::string("the preview's row count is not a count");
    }
    const auto rows = static_cast<std::size_t>(row_count);
    const auto column_count = static_cast<std::size_t>(PyList_GET_SIZE(parts));
    if (column_count != preview.columns.size()) {
        return "the preview names " + std::to_string(preview.columns.size()) + " columns and holds " +
            std::to_string(column_count);
    }
    std::vector<Column> columns(column_count);
    for (std::size_t i = 0; i < column_count; ++i) {
        if (auto problem = read_column(PyList_GET_ITEM(parts, static_cast<Py_ssize_t>(i)), i, columns[i]))
            return *problem;
        if (columns[i].count != rows) {
            return "column " + std::to_string(i + 1) + " holds " + std::to_string(columns[i].count) + " cells for " +
                std::to_string(rows) + " rows";
        }
    }

    CellTable::Builder builder;
    builder.reserve(rows, rows * column_count, rows * column_count * 8);
    char buffer[40];
    for (std::size_t row = 0; row < rows; ++row) {
        builder.start_row();
        for (const Column& column : columns) {
            if (column.kind != Kind::text) {
                builder.add_cell(number_text(column, row, buffer));
                continue;
            }
            bool not_text = false;
            if (!add_text_cell(PyList_GET_ITEM(column.data, static_cast<Py_ssize_t>(row)), builder, not_text)) {
                if (not_text)
                    return "a cell of column " + std::to_string(&column - columns.data() + 1) + " is not a text";
                return std::string("a cell could not be read");
            }
        }
    }
    preview.rows = builder.finish();
    return preview;
}

} // namespace vellora
