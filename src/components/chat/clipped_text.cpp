/*
 * Shows a text whole while it fits the byte count held in shown_bytes_, and otherwise its start,
 * an ellipsis and a button that raises that count.
 */
#include "components/chat/clipped_text.h"

#include "app_state/translation.h"

#include <string_view>

namespace vellora {

using framework::el;
using framework::Node;

namespace {

// The longest start of `text` within `limit` bytes that does not split a UTF-8 sequence.
std::string_view start_of(std::string_view text, std::size_t limit)
{
    // Reads text[limit], so `text` must be longer than `limit`; render() calls this only then. A
    // three-byte character starting at byte 9,999 is cut before it: byte 10,000 is a continuation
    // byte, so `end` steps back to 9,999.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

Node ClippedText::render()
{
    const std::string& text = props().text;
    const std::size_t shown = shown_bytes_.get();
    if (text.size() <= shown)
        return el("div").cls("whitespace-pre-wrap [overflow-wrap:anywhere]").text(text);

    return el("div")
        .cls("whitespace-pre-wrap [overflow-wrap:anywhere]")
        .children(framework::text(std::string(start_of(text, shown)) + "…"),
            el("button")
                .cls("block mt-2 text-xs font-bold text-blue-600 dark:text-blue-400 hover:underline")
                .on("click", [this](const framework::Event&) { shown_bytes_.set(shown_bytes_.peek() + kPartBytes); })
                .text(t("Show more")));
}

} // namespace vellora
