#pragma once

// Model answers and the code the desktop must run from each, by the rule of protocol/code_fence.h.
// The desktop checks its own reading of these answers against the table; the service checks that
// its rewrite of each answer (labels taken out, line ends mended) leaves that code as it was.
// The expected code is given trimmed of ASCII white space at both ends, which is all either side
// trims from these answers.

#include <optional>
#include <string_view>

namespace vellora::protocol_testing {

struct CodeFenceCase {
    std::string_view name;
    std::string_view answer;
    // Nothing when the desktop runs no code for this answer.
    std::optional<std::string_view> code;
};

inline constexpr CodeFenceCase code_fence_cases[] = {
    {"a block between sentences", "Here is the code.\n```python\ndf = df.dropna()\n```\nRun it on the table.",
        "df = df.dropna()"},
    {"a capital P opens nothing", "Here is the code.\n```Python\ndf = df.head()\n```", std::nullopt},
    {"an opening fence never closed", "Here is the code.\n```python\ndf = df.head()\nSUMMARY_EN: Keeps the head.\n",
        std::nullopt},
    {"only the first of two python blocks counts",
        "```python\ndf = df.head()\n```\nOr the other end:\n```python\ndf = df.tail()\n```", "df = df.head()"},
    {"python3 opens the block and its 3 starts the code", "```python3\ndf = df.head(3)\n```", "3\ndf = df.head(3)"},
    {"an empty block is code with nothing in it", "Nothing to run.\n```python\n```", ""},
    {"lines inside the block that look like labels are code",
        "TITLE_EN: Head\n```python\nTITLE_EN: str = \"x\"\n# SUMMARY_ZH: 前几行\ndf = df.head()\n```",
        "TITLE_EN: str = \"x\"\n# SUMMARY_ZH: 前几行\ndf = df.head()"},
    {"a plain block before the python block, both holding label-like lines",
        "For reference:\n```\nTITLE_EN: Example\n```\n```python\nSUMMARY_EN: str = \"kept\"\ndf = df.head()\n```",
        "SUMMARY_EN: str = \"kept\"\ndf = df.head()"},
    {"a plain fence left open before the python block",
        "```\nSee below.\n```python\nSUMMARY_EN: str = \"kept\"\ndf = df.head()\n```",
        "SUMMARY_EN: str = \"kept\"\ndf = df.head()"},
    {"an opening fence in the middle of a line", "Run this: ```python\nTITLE_EN: str = \"kept\"\ndf = df.head()\n```",
        "TITLE_EN: str = \"kept\"\ndf = df.head()"},
    {"CRLF line ends stay inside the code",
        "TITLE_EN: Sorted\r\nSorted by amount.\r\n```python\r\ndf = df.sort_values(\"amount\")\r\ndf = df.head()\r\n```\r\n",
        "df = df.sort_values(\"amount\")\r\ndf = df.head()"},
};

} // namespace vellora::protocol_testing
