#include "text/python_tokens.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace vellora {

namespace {

// Python's hard keywords; the soft ones (match, case, type, _) are names far more often than not.
constexpr std::array<std::string_view, 35> kKeywords = {
    "False",
    "None",
    "True",
    "and",
    "as",
    "assert",
    "async",
    "await",
    "break",
    "class",
    "continue",
    "def",
    "del",
    "elif",
    "else",
    "except",
    "finally",
    "for",
    "from",
    "global",
    "if",
    "import",
    "in",
    "is",
    "lambda",
    "nonlocal",
    "not",
    "or",
    "pass",
    "raise",
    "return",
    "try",
    "while",
    "with",
    "yield",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes of non-ASCII characters count as letters: Python names may hold them, and treating every
// such byte alike keeps a character's bytes together.
bool starts_name(char c) { return is_ascii_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

bool continues_name(char c) { return starts_name(c) || is_digit(c); }

bool is_quote(char c) { return c == '"' || c == '\''; }

// The letters that may stand right before a string's opening quote (r"…", b'…', f"…", rb"…").
bool is_string_prefix(std::string_view word)
{
    if (word.empty() || word.size() > 2)
        return false;
    std::array<char, 2> lower{};
    for (std::size_t i = 0; i < word.size(); ++i)
        lower[i] = static_cast<char>(word[i] | 0x20);
    const std::string_view letters(lower.data(), word.size());
    constexpr std::array<std::string_view, 8> prefixes = {"r", "u", "b", "f", "br", "rb", "fr", "rf"};
    return std::find(prefixes.begin(), prefixes.end(), letters) != prefixes.end();
}

// Where the string literal whose opening quote is at `quote` ends (just past its closing quote).
// A backslash always takes the next character with it, in raw strings too (r"\"" is one string).
// A single-quoted string left open ends at its line's end; a triple-quoted one at the code's end.
std::size_t string_end(std::string_view code, std::size_t quote)
{
    const char mark = code[quote];
    const std::string_view triple_mark = mark == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
    const bool triple = code.substr(quote, 3) == triple_mark;
    std::size_t at = quote + (triple ? 3 : 1);
    while (at < code.size()) {
        const char c = code[at];
        if (c == '\\') {
            at = std::min(at + 2, code.size());
            continue;
        }
        if (triple) {
            if (code.substr(at, 3) == triple_mark)
                return at + 3;
        } else if (c == mark) {
            return at + 1;
        } else if (c == '\n') {
            return at;
        }
        ++at;
    }
    return code.size();
}

// Where the number starting at `begin` ends: digits, letters and dots run together (0x1F, 1_000,
// 2.5e-3, 3j), and a sign right after the exponent's "e" of a decimal number.
std::size_t number_end(std::string_view code, std::size_t begin)
{
    const bool hexadecimal = code.substr(begin, 2) == "0x" || code.substr(begin, 2) == "0X";
    std::size_t at = begin;
    while (at < code.size()) {
        const char c = code[at];
        if (!is_digit(c) && !is_ascii_letter(c) && c != '_' && c != '.')
            break;
        const bool signed_exponent = !hexadecimal && (c == 'e' || c == 'E') && at + 1 < code.size() &&
            (code[at + 1] == '+' || code[at + 1] == '-');
        at += signed_exponent ? 2 : 1;
    }
    return at;
}

class Tokens {
public:
    explicit Tokens(std::string_view code) : code_(code) {}

    void add(PythonTokenKind kind, std::size_t begin, std::size_t end)
    {
        if (begin == end)
            return;
        if (kind == PythonTokenKind::plain && !tokens_.empty() && tokens_.back().kind == PythonTokenKind::plain) {
            std::string_view& text = tokens_.back().text;
            text = std::string_view(text.data(), text.size() + (end - begin));
            return;
        }
        tokens_.push_back(PythonToken{kind, code_.substr(begin, end - begin)});
    }

    std::vector<PythonToken> take() { return std::move(tokens_); }

private:
    std::string_view code_;
    std::vector<PythonToken> tokens_;
};

} // namespace

std::vector<PythonToken> python_tokens(std::string_view code)
{
    Tokens tokens(code);
    std::size_t at = 0;
    while (at < code.size()) {
        const char c = code[at];
        std::size_t end = at + 1;
        PythonTokenKind kind = PythonTokenKind::plain;
        if (c == '#') {
            end = std::min(code.find('\n', at), code.size());
            kind = PythonTokenKind::comment;
        } else if (is_quote(c)) {
            end = string_end(code, at);
            kind = PythonTokenKind::string;
        } else if (starts_name(c)) {
            end = at + 1;
            while (end < code.size() && continues_name(code[end]))
                ++end;
            const std::string_view word = code.substr(at, end - at);
            if (end < code.size() && is_quote(code[end]) && is_string_prefix(word)) {
                end = string_end(code, end);
                kind = PythonTokenKind::string;
            } else if (std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end()) {
                kind = PythonTokenKind::keyword;
            }
        } else if (is_digit(c) || (c == '.' && at + 1 < code.size() && is_digit(code[at + 1]))) {
            end = number_end(code, at);
            kind = PythonTokenKind::number;
        }
        tokens.add(kind, at, end);
        at = end;
    }
    return tokens.take();
}

} // namespace vellora
