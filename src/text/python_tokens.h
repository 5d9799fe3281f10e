#pragma once

#include <string_view>
#include <vector>

namespace vellora {

enum class PythonTokenKind { plain, keyword, string, comment, number };

// A run of Python source of one kind, viewing the text it was cut from.
struct PythonToken {
    PythonTokenKind kind = PythonTokenKind::plain;
    std::string_view text;

    bool operator==(const PythonToken&) const = default;
};

// Cuts `code` into runs for colouring: keywords, string literals (with their prefix letters and
// quotes, triple-quoted ones across lines), comments up to the end of their line, and numbers;
// everything else is plain. The runs cover `code` exactly, in order, and no two neighbouring runs
// are both plain. Only for display: malformed code (an unclosed string, say) still gives runs, the
// unclosed string reaching to the end of its line or, triple-quoted, to the end of the code.
// Every cut falls on an ASCII character, so UTF-8 text is never split inside a character.
std::vector<PythonToken> python_tokens(std::string_view code);

} // namespace vellora
