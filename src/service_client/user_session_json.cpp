/*
 * Turns one JSON value into a UserSession from the parser's events, without building a document
 * tree. Each event asks wanted() what fits at the current place, then stores the value, skips it,
 * or records an error and returns false, which stops the parse. The reader and the iterators share
 * the counter `taken`: the iterators move it as the parser reads, and the reader derives error
 * places from it. read() ties these together and looks at the reader's error before the parser's
 * result.
 */
#include "service_client/user_session_json.h"

#include "json_reading/json_read_support.h"
#include "protocol/service_protocol.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellora {

namespace {

using json_reading::at_index;

// A name's index in this table is its field number: it indexes seen_, picks the member in
// text_field and count_field, and is the element's place in the array form. Reordering the table
// therefore means changing those switches too.
constexpr auto& kFieldNames = protocol::session_fields;
constexpr std::size_t kRequiredFields = protocol::required_session_fields;
// One past the last index, so it can't clash with a real field; it stands for an unknown key or an
// array position beyond the last field.
constexpr std::size_t kNoField = kFieldNames.size();

// The session's texts come first (address, credential, tier), its counts after them.
constexpr std::size_t kTextFields = 3;
static_assert(kFieldNames[kTextFields - 1] == "tier" && kFieldNames[kTextFields] == "pool_remaining",
    "the reader takes the first three session fields as texts and the rest as counts");

bool is_text_field(std::size_t field) { return field < kTextFields; }

// Builds the record from the parser's events and stops at the first value that does not fit.
class UserSessionReader {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    UserSessionReader(std::string_view text, std::size_t offset, const std::size_t* taken)
        : text_(text), offset_(offset), taken_(taken)
    {
    }

    bool null() { return scalar("null", Ending::token); }
    bool boolean(bool value) { return scalar(value ? "boolean `true`" : "boolean `false`", Ending::token); }
    bool number_integer(number_integer_t value)
    {
        // The parser reports "-0" as a signed integer, so zero can arrive here and is accepted as
        // a count of 0.
        if (value >= 0)
            return number_unsigned(static_cast<number_unsigned_t>(value));
        // A negative integer has the right type for a count but lies out of range, hence "invalid
        // value" where a text field would get "invalid type".
        if (wanted() == Wanted::count)
            return mismatch("invalid value: integer `" + std::to_string(value) + "`", Ending::number);
        return scalar("integer `" + std::to_string(value) + "`", Ending::number);
    }
    bool number_unsigned(number_unsigned_t value)
    {
        if (wanted() != Wanted::count)
            return scalar("integer `" + std::to_string(value) + "`", Ending::number);
        // Checked before the cast, which would turn 4294967296 into 0.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return mismatch("invalid value: integer `" + std::to_string(value) + "`", Ending::number);
        count_field() = static_cast<std::uint32_t>(value);
        return value_done();
    }
    // A count written as 1.0 is refused here, and so is an integer too large for 64 bits, which
    // the parser hands over as a floating point number.
    bool number_float(number_float_t, const string_t& written)
    {
        return scalar("floating point `" + written + "`", Ending::number);
    }
    bool binary(binary_t&) { return scalar("binary data", Ending::token); }

    bool string(string_t& value)
    {
        if (wanted() != Wanted::text)
            return scalar("string " + json_reading::quoted_text(value), Ending::token);
        text_field() = std::move(value);
        return value_done();
    }

    bool start_object(std::size_t)
    {
        switch (wanted()) {
        case Wanted::record:
            stack_.push_back(Place::object);
            return true;
        // Containers inside a skipped value are pushed as well, so that each closing event pops
        // its own opening.
        case Wanted::anything:
            stack_.push_back(Place::skipped);
            return true;
        case Wanted::nothing_more:
            return too_many_elements(last_read());
        default:
            return mismatch("invalid type: map", Ending::token);
        }
    }

    bool key(string_t& name)
    {
        // Keys inside a skipped value don't count: a nested "email" must neither select a field
        // nor look like a duplicate.
        if (stack_.back() != Place::object)
            return true;
        // An unknown key leaves kNoField, which makes wanted() accept and skip whatever value
        // follows.
        field_ = kNoField;
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            if (kFieldNames[i] == name)
                field_ = i;
        }
        if (field_ == kNoField)
            return true;
        if (seen_[field_])
            return fail("duplicate field `" + name + "`", last_read());
        seen_[field_] = true;
        return true;
    }

    bool end_object()
    {
        const Place closed = stack_.back();
        // Popped before value_done, which must see the enclosing place: a skipped object is itself
        // the value of a key in the record.
        stack_.pop_back();
        if (closed == Place::skipped)
            return value_done();
        // Checks in table order, so with several keys missing the first in the table is named.
        // This relies on the required fields standing first.
        for (std::size_t i = 0; i < kRequiredFields; ++i) {
            if (!seen_[i])
                return fail("missing field `" + std::string(kFieldNames[i]) + "`", last_read());
        }
        complete_ = true;
        return true;
    }

    bool start_array(std::size_t)
    {
        switch (wanted()) {
        case Wanted::record:
            stack_.push_back(Place::array);
            return true;
        case Wanted::anything:
            stack_.push_back(Place::skipped);
            return true;
        case Wanted::nothing_more:
            return too_many_elements(last_read());
        default:
            return mismatch("invalid type: sequence", Ending::token);
        }
    }

    bool end_array()
    {
        const Place closed = stack_.back();
        stack_.pop_back();
        if (closed == Place::skipped)
            return value_done();
        if (elements_ < kRequiredFields) {
            return fail("invalid length " + std::to_string(elements_) +
                    ", expected struct UserSession with at least 4 elements",
                last_read());
        }
        complete_ = true;
        return true;
    }

    // With offset_ 10 and position 3, the offending character is the third of the value, at index
    // 12 of the text.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        // `position` counts the characters read from the value's start, the offending one included.
        return fail(json_reading::reader_message(error.what()), offset_ + (position > 0 ? position - 1 : 0));
    }

    bool complete() const { return complete_; }
    UserSession take_session() { return std::move(session_); }
    std::optional<JsonReadError> take_error() { return std::move(error_); }

private:
    enum class Place { object, array, skipped };
    enum class Wanted { record, text, count, anything, nothing_more };
    // A number is only known to have ended once the character after it was read.
    enum class Ending { token, number };

    // In an object the last key decides the field, in an array the number of elements finished so
    // far. The stack must not be empty; wanted() tests that first.
    std::size_t current_field() const
    {
        if (stack_.back() == Place::object)
            return field_;
        return elements_ < kFieldNames.size() ? elements_ : kNoField;
    }

    Wanted wanted() const
    {
        if (stack_.empty())
            return Wanted::record;
        if (stack_.back() == Place::skipped)
            return Wanted::anything;
        const std::size_t field = current_field();
        // After six array elements a seventh is an error, while an unknown key in an object may
        // hold anything.
        if (field == kNoField)
            return stack_.back() == Place::array ? Wanted::nothing_more : Wanted::anything;
        return is_text_field(field) ? Wanted::text : Wanted::count;
    }

    static const char* wanted_text(Wanted wanted)
    {
        switch (wanted) {
        case Wanted::record:
            return "struct UserSession";
        case Wanted::text:
            return "a string";
        case Wanted::count:
            return "u32";
        default:
            return "a value";
        }
    }

    // Call this only after wanted() returned text: the field is then 0, 1 or 2, and the default
    // case stands for 2.
    std::string& text_field()
    {
        switch (current_field()) {
        case 0:
            return session_.email;
        case 1:
            return session_.license_key;
        default:
            return session_.tier;
        }
    }

    // Call this only after wanted() returned count: the field is then 3, 4 or 5, and the default
    // case stands for 5.
    std::uint32_t& count_field()
    {
        switch (current_field()) {
        case 3:
            return session_.pool_remaining;
        case 4:
            return session_.daily_requests_used;
        default:
            return session_.daily_requests_limit;
        }
    }

    // A value directly inside the record has been read in full.
    bool value_done()
    {
        // Inside a skipped container neither branch below applies, so nested values don't move the
        // record's position.
        if (stack_.empty())
            return true;
        if (stack_.back() == Place::object)
            field_ = kNoField;
        else if (stack_.back() == Place::array)
            ++elements_;
        return true;
    }

    // Takes every value that its event method could not store: skipped where anything is allowed,
    // otherwise an error worded by what was expected.
    bool scalar(const std::string& found, Ending ending)
    {
        const Wanted now = wanted();
        if (now == Wanted::anything)
            return value_done();
        if (now == Wanted::nothing_more)
            return too_many_elements(end_of(ending));
        return mismatch("invalid type: " + found, ending);
    }

    bool too_many_elements(std::size_t index)
    {
        // elements_ counts finished elements, so the surplus one is added: a seventh element
        // reports length 7.
        return fail("invalid length " + std::to_string(elements_ + 1) + ", expected fewer elements in array", index);
    }

    bool mismatch(const std::string& found, Ending ending)
    {
        // wanted() is asked again here for the wording, so callers must not change the stack,
        // field_ or elements_ beforehand.
        return fail(found + ", expected " + wanted_text(wanted()), end_of(ending));
    }

    std::size_t end_of(Ending ending) const
    {
        std::size_t end = last_read();
        // In `[7,"a"]` the comma at index 2 has been read when the 7 is reported; stepping back
        // one gives index 1, the number's last character.
        if (ending == Ending::number && json_reading::read_past_number(text_, *taken_) && end > 0)
            --end;
        return end;
    }

    std::size_t last_read() const { return *taken_ > 0 ? *taken_ - 1 : 0; }

    bool fail(std::string message, std::size_t index)
    {
        // The first error stays; the false returned here is passed on by the event methods and
        // ends the parse.
        if (!error_)
            error_ = at_index(std::move(message), text_, index);
        return false;
    }

    std::string_view text_;
    std::size_t offset_;
    const std::size_t* taken_;
    // Open containers, outermost first; empty until the record itself begins.
    std::vector<Place> stack_;
    std::size_t field_ = kNoField;
    // Finished elements of the array form, and so also the index of the next one.
    std::size_t elements_ = 0;
    // Indexed by field number, so its size must cover every name in kFieldNames.
    std::array<bool, 6> seen_{};
    bool complete_ = false;
    UserSession session_;
    std::optional<JsonReadError> error_;
};

std::variant<UserSession, JsonReadError> read(std::string_view text, std::size_t offset, bool whole_text)
{
    // Keeps the start pointer within the text; an offset past the end leaves an empty range, which
    // the parser reports as an error.
    if (offset > text.size())
        offset = text.size();
    // Starts at the offset, not at 0, so that places count from the start of the whole text.
    std::size_t taken = offset;
    UserSessionReader reader(text, offset, &taken);
    const json_reading::TrackingIterator first(text.data() + offset, text.data(), &taken);
    const json_reading::TrackingIterator last(text.data() + text.size(), text.data(), &taken);
    // With whole_text true, anything but whitespace after the value is an error; with false,
    // parsing ends with the value.
    const bool parsed =
        nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, whole_text);
    // Must come before the test of complete(): when text follows a finished record, complete() is
    // true although the parse failed.
    if (auto error = reader.take_error())
        return std::move(*error);
    if (!parsed || !reader.complete())
        return at_index("EOF while parsing a value", text, text.size());
    return reader.take_session();
}

} // namespace

std::variant<UserSession, JsonReadError> read_user_session(std::string_view text) { return read(text, 0, true); }

std::variant<UserSession, JsonReadError> read_user_session_at(std::string_view text, std::size_t offset)
{
    return read(text, offset, false);
}

} // namespace vellora
