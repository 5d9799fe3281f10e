/*
 * Reads a DataPreview straight from the JSON parser's events, without building a JSON tree first.
 * The parser calls PreviewReader for each value, key and bracket; the reader works out from its
 * stack of open places and the current field what may come next, and stores the value, skips it or
 * stops with an error. read_data_preview drives this once without counting characters and, only if
 * that fails, a second time with counting, so that the error can name a position.
 */
#include "python_engine/data_preview_json.h"

#include "json_reading/json_read_support.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace vellora {

namespace {

using json_reading::at_index;
using json_reading::quoted_text;
using json_reading::reader_message;
using json_reading::TrackingIterator;

// `total_rows` is extra information: a value of another kind is skipped like an unknown key.
enum class Field { columns, rows, error, total_columns, total_rows, other };

// What the next value must be, given where the reader stands.
enum class Expected { preview, string_list, row_list, row, cell, optional_text, optional_count, anything };

// Completes the "expected ..." half of a type error. `anything` accepts every value, so it needs
// no wording of its own.
const char* wanted_text(Expected expected)
{
    switch (expected) {
    case Expected::preview:
        return "a DataPreview object";
    case Expected::string_list:
        return "an array of strings";
    case Expected::row_list:
        return "an array of rows";
    case Expected::row:
        return "a row (an array of strings)";
    case Expected::cell:
        return "a string";
    case Expected::optional_text:
        return "a string or null";
    case Expected::optional_count:
        return "a column count or null";
    case Expected::anything:
        break;
    }
    return "a value";
}

// Builds the preview from the parser's events and stops at the first value that does not fit.
class PreviewReader {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // `taken` points to the caller's count of characters read, which moves on during the parse; it
    // and the text must outlive the reader.
    PreviewReader(std::string_view text, const std::size_t* taken) : text_(text), taken_(taken) {}

    bool null() { return scalar("null", Ending::token); }
    bool boolean(bool value) { return scalar(value ? "boolean `true`" : "boolean `false`", Ending::token); }
    bool number_integer(number_integer_t value)
    {
        return scalar("integer `" + std::to_string(value) + "`", Ending::number);
    }
    // Integers without a minus sign arrive here. A total_columns of -1 goes to number_integer
    // instead and is refused as "integer `-1`, expected a column count or null".
    bool number_unsigned(number_unsigned_t value)
    {
        if (expected() == Expected::optional_count) {
            preview_.total_columns = value;
            field_done();
            return true;
        }
        // The value is recorded here, then accepted below like that of an unknown key. The test of
        // the stack matters because field_ keeps its value inside skipped content: in
        // `{"total_rows": [5]}` the 5 lies in a skipped array and is not taken.
        if (field_ == Field::total_rows && !stack_.empty() && stack_.back() == Place::preview)
            preview_.total_rows = value;
        return scalar("integer `" + std::to_string(value) + "`", Ending::number);
    }
    bool number_float(number_float_t, const string_t& written)
    {
        return scalar("floating point `" + written + "`", Ending::number);
    }
    bool binary(binary_t&) { return scalar("binary data", Ending::token); }

    bool string(string_t& value)
    {
        switch (expected()) {
        case Expected::cell:
            // A cell is expected in two places only, the column list and a row, so anything but
            // `columns` is a row.
            if (stack_.back() == Place::columns)
                preview_.columns.push_back(std::move(value));
            else
                rows_.add_cell(value);
            return true;
        case Expected::optional_text:
            preview_.error = std::move(value);
            field_done();
            return true;
        case Expected::anything:
            field_done();
            return true;
        default:
            return wrong_type("string " + quoted_text(value), Ending::token);
        }
    }

    bool start_object(std::size_t)
    {
        switch (expected()) {
        case Expected::preview:
            stack_.push_back(Place::preview);
            return true;
        case Expected::anything:
            stack_.push_back(Place::skipped);
            return true;
        default:
            return wrong_type("object", Ending::token);
        }
    }

    bool key(string_t& name)
    {
        // Keys inside skipped objects are ignored, so a nested "rows" can neither change field_
        // nor count as a duplicate.
        if (stack_.back() != Place::preview)
            return true;
        field_ = name == "columns"    ? Field::columns
            : name == "rows"          ? Field::rows
            : name == "error"         ? Field::error
            : name == "total_columns" ? Field::total_columns
            : name == "total_rows"
            ? Field::total_rows
            : Field::other;
        // This return must stay ahead of the lookup below: seen_ has five entries, and `other` has
        // the value 5. It also lets unknown keys and total_rows repeat without an error.
        if (field_ == Field::other || field_ == Field::total_rows)
            return true;
        bool& seen = seen_[static_cast<int>(field_)];
        if (seen)
            return fail("duplicate field `" + name + "`", last_read());
        seen = true;
        return true;
    }

    bool end_object()
    {
        const Place closed = stack_.back();
        stack_.pop_back();
        // The end of a skipped object completes the value of its key. Only the end of the preview
        // itself goes on to the check for required fields; `error` and `total_columns` may be
        // missing.
        if (closed != Place::preview) {
            field_done();
            return true;
        }
        if (!seen_[static_cast<int>(Field::columns)])
            return fail("missing field `columns`", last_read());
        if (!seen_[static_cast<int>(Field::rows)])
            return fail("missing field `rows`", last_read());
        complete_ = true;
        return true;
    }

    bool start_array(std::size_t)
    {
        switch (expected()) {
        case Expected::string_list:
            stack_.push_back(Place::columns);
            return true;
        case Expected::row_list:
            stack_.push_back(Place::rows);
            return true;
        case Expected::row:
            // The row is opened before its cells arrive, so an empty array still starts a row.
            rows_.start_row();
            stack_.push_back(Place::row);
            return true;
        case Expected::anything:
            stack_.push_back(Place::skipped);
            return true;
        default:
            return wrong_type("array", Ending::token);
        }
    }

    bool end_array()
    {
        // Popped first, because field_done looks at what encloses the closed array. After a row
        // that is `rows`, and field_ stays; after the whole row list it is the preview, and the
        // field is done.
        stack_.pop_back();
        field_done();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        // `position` counts the characters read, the offending one included.
        return fail(reader_message(error.what()), position > 0 ? position - 1 : 0);
    }

    bool complete() const { return complete_; }
    // Moves the result out and finishes the row builder, so call it once, after a complete read.
    DataPreview take_preview()
    {
        preview_.rows = rows_.finish();
        return std::move(preview_);
    }
    std::optional<JsonReadError> take_error() { return std::move(error_); }

private:
    enum class Place { preview, columns, rows, row, skipped };
    // A number is only known to have ended once the character after it was read.
    enum class Ending { token, number };

    // Derives the rule for the next value from the innermost open place and, directly under the
    // preview, from the last key. An empty stack means that the outer object has not been opened
    // yet.
    Expected expected() const
    {
        if (stack_.empty())
            return Expected::preview;
        switch (stack_.back()) {
        case Place::preview:
            switch (field_) {
            case Field::columns:
                return Expected::string_list;
            case Field::rows:
                return Expected::row_list;
            case Field::error:
                return Expected::optional_text;
            case Field::total_columns:
                return Expected::optional_count;
            case Field::total_rows:
            case Field::other:
                return Expected::anything;
            }
            break;
        case Place::columns:
        case Place::row:
            return Expected::cell;
        case Place::rows:
            return Expected::row;
        case Place::skipped:
            return Expected::anything;
        }
        return Expected::anything;
    }

    // A value directly under the preview object has been read in full.
    void field_done()
    {
        if (!stack_.empty() && stack_.back() == Place::preview)
            field_ = Field::other;
    }

    bool scalar(const std::string& found, Ending ending)
    {
        const Expected wanted = expected();
        const bool optional = wanted == Expected::optional_text || wanted == Expected::optional_count;
        // Only null() passes exactly "null", so the comparison cannot match another kind of value.
        // Null clears an optional field, while `"columns": null` falls through to the type error.
        if (wanted == Expected::anything || (optional && found == "null")) {
            if (wanted == Expected::optional_text)
                preview_.error.reset();
            if (wanted == Expected::optional_count)
                preview_.total_columns.reset();
            field_done();
            return true;
        }
        return wrong_type(found, ending);
    }

    bool wrong_type(const std::string& found, Ending ending)
    {
        std::size_t end = last_read();
        // Steps back over the character that ended the number. In `{"columns":7}` the 7 has index
        // 11; with the closing brace read, 13 characters are taken, last_read() gives 12, and the
        // step makes it 11.
        if (ending == Ending::number && json_reading::read_past_number(text_, *taken_) && end > 0)
            --end;
        return fail("invalid type: " + found + ", expected " + wanted_text(expected()), end);
    }

    // Index of the last character read; 0 before any was read, as the subtraction would wrap
    // around.
    std::size_t last_read() const { return *taken_ > 0 ? *taken_ - 1 : 0; }

    // Keeps the first error only. The false it returns is handed back through the event methods
    // and makes the parser stop.
    bool fail(std::string message, std::size_t index)
    {
        if (!error_)
            error_ = at_index(std::move(message), text_, index);
        return false;
    }

    std::string_view text_;
    const std::size_t* taken_;
    // The open places, innermost last; empty before the preview opens and again once it has
    // closed.
    std::vector<Place> stack_;
    Field field_ = Field::other;
    // Indexed by the value of Field, to find duplicate and missing fields.
    bool seen_[5] = {false, false, false, false, false};
    bool complete_ = false;
    DataPreview preview_;
    CellTable::Builder rows_;
    std::optional<JsonReadError> error_;
};

} // namespace

std::variant<DataPreview, JsonReadError> read_data_preview(std::string_view text)
{
    // A well-formed preview (nearly always) is read straight from the text; only a faulty one is
    // read again, counting characters, to tell where the fault is.
    {
        // Stays 0 throughout this pass, so an error found here has no useful position; it is
        // dropped and found again below.
        std::size_t not_counted = 0;
        PreviewReader reader(text, &not_counted);
        const bool parsed = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader);
        if (parsed && reader.complete() && !reader.take_error())
            return reader.take_preview();
    }
    std::size_t taken = 0;
    // A new reader, since the first may have stopped with half a preview in it.
    PreviewReader reader(text, &taken);
    // Both iterators share one counter, the same one the reader looks at when it places an error.
    const TrackingIterator first(text.data(), text.data(), &taken);
    const TrackingIterator last(text.data() + text.size(), text.data(), &taken);
    const bool parsed = nlohmann::json::sax_parse(first, last, &reader);
    if (auto error = reader.take_error())
        return std::move(*error);
    // Covers a parse that stopped short without the reader having recorded an error.
    if (!parsed || !reader.complete())
        return at_index("unexpected end of input", text, text.size());
    return reader.take_preview();
}

} // namespace vellora
