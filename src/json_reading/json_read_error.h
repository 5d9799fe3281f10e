#pragma once

#include <cstddef>
#include <string>

namespace vellora {

// Why a text is not the JSON record a reader expects, and where the reader noticed it. Line and
// column count from 1; the column counts characters (not bytes) from the start of the line. For a
// value of the wrong type or a duplicate key it is the value's or key's last character, for a
// missing key the closing brace of the object, and for a syntax error the offending character (one
// past the last character when the text ends too early).
struct JsonReadError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // message + " at line " + line + " column " + column
    std::string description() const;

    bool operator==(const JsonReadError&) const = default;
};

} // namespace vellora
