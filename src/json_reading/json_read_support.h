#pragma once

#include "json_reading/json_read_error.h"

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace vellora::json_reading {

// Hands text to the SAX parser character by character and records how many bytes it has taken
// (counted from `start`, which may lie before the first character handed over). The SAX events
// carry no position, but each arrives right after the parser has read the token it reports, so
// the amount taken tells where that token ends.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* position, const char* start, std::size_t* taken)
        : position_(position), start_(start), taken_(taken)
    {
    }

    reference operator*() const { return *position_; }
    TrackingIterator& operator++()
    {
        ++position_;
        *taken_ = static_cast<std::size_t>(position_ - start_);
        return *this;
    }
    TrackingIterator operator++(int)
    {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return position_ == other.position_; }

private:
    const char* position_ = nullptr;
    const char* start_ = nullptr;
    std::size_t* taken_ = nullptr;
};

// The error `message` placed at the character at byte `index` of `text` (line and column from 1,
// the column in characters); an index at the end is the place just past the last character.
JsonReadError at_index(std::string message, std::string_view text, std::size_t index);

// The parser's own wording without its "[json.exception.parse_error.101] parse error at line 1,
// column 2: " preamble, since the position is given separately.
std::string reader_message(const std::string& what);

// A string value quoted for a message, shortened so a long value does not flood the message.
std::string quoted_text(const std::string& value);

// Whether the parser's last event was a number whose end it could only see by reading the
// character after it: then the number's last character is one before the last one read.
bool read_past_number(std::string_view text, std::size_t taken);

// The first syntax error of `text` as JSON (exactly one value, whitespace around it allowed), or
// nothing when it is well-formed.
std::optional<JsonReadError> syntax_error(std::string_view text);

} // namespace vellora::json_reading
