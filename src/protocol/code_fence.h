#pragma once

// Which part of a chat answer is the code the desktop runs. The rule is deliberately literal, so a
// model's answer is run only when it was written the way the service asked for:
// - the block opens at the first "```python" anywhere in the text (exactly these nine characters,
//   lower case; "```Python" opens nothing, and "```python3" opens a block whose code starts
//   with "3");
// - it closes at the first "```" after that; without one there is no code;
// - later blocks are ignored.
// The desktop trims the block's white space before it runs it; the service keeps every line of the
// block untouched when it rewrites an answer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellora::protocol {

inline constexpr std::string_view python_fence_opening = "```python";
inline constexpr std::string_view code_fence_closing = "```";

// Where the code of the first Python block lies in `answer`: from `begin` (just past the opening
// fence) up to `end` (the closing fence), as byte offsets.
struct CodeBlock {
    std::size_t begin = 0;
    std::size_t end = 0;

    std::string_view in(std::string_view answer) const { return answer.substr(begin, end - begin); }
    bool operator==(const CodeBlock&) const = default;
};

inline std::optional<CodeBlock> find_python_block(std::string_view answer)
{
    const std::size_t opening = answer.find(python_fence_opening);
    if (opening == std::string_view::npos)
        return std::nullopt;
    const std::size_t begin = opening + python_fence_opening.size();
    const std::size_t end = answer.find(code_fence_closing, begin);
    if (end == std::string_view::npos)
        return std::nullopt;
    return CodeBlock{begin, end};
}

// `code` as a block the desktop runs as it stands.
inline std::string fenced_python(std::string_view code)
{
    std::string block;
    block.reserve(code.size() + python_fence_opening.size() + code_fence_closing.size() + 2);
    block.append(python_fence_opening).append("\n").append(code).append("\n").append(code_fence_closing);
    return block;
}

} // namespace vellora::protocol
