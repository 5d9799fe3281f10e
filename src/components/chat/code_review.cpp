/*
 * Lays out a chat reply whose code is held for review, in two independent parts: the content, with
 * the fenced Python block swapped for a code view, and the controls beneath it. Neither part keeps
 * state. The CodeReview value picks the form of the controls, and presses go to the handlers
 * passed in ReviewActions.
 */
#include "components/chat/code_review.h"

#include "app_state/translation.h"
#include "components/chat/clipped_text.h"
#include "components/chat/code_view.h"
#include "components/ui/button.h"
#include "protocol/code_fence.h"

#include <string>
#include <string_view>
#include <utility>

namespace vellora {

using framework::el;
using framework::Node;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed_end(std::string_view text)
{
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view trimmed_start(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    return text;
}

Node plain_part(std::string_view text)
{
    // A reply that is code alone gets no empty text blocks around it.
    if (text.empty())
        return Node();
    return framework::component<ClippedText>(ClippedTextProps{std::string(text)});
}

} // namespace

Node reviewed_content(const ChatMessage& message)
{
    // The views below point into message.content; plain_part copies what it shows, so the returned
    // node does not depend on them.
    const std::string_view content = message.content;
    // Without a Python block the whole content counts as the words before the code.
    std::string_view before = content;
    std::string_view after;
    if (const auto block = protocol::find_python_block(content)) {
        // The block's begin and end bound the code between the fences, so the fence lengths are
        // added on to leave the fences out as well: with code from byte 40 and a 10-byte opening,
        // `before` is the first 30 bytes.
        before = content.substr(0, block->begin - protocol::python_fence_opening.size());
        after = content.substr(block->end + protocol::code_fence_closing.size());
    }
    // Only the sides facing the code are trimmed. The code shown is message.code rather than the
    // text found in the block.
    return el("div")
        .cls("space-y-2")
        .children(plain_part(trimmed_end(before)), code_view(message.code.value_or(std::string())),
            plain_part(trimmed_start(after)));
}

Node review_controls(CodeReview review, const ReviewActions& actions)
{
    if (review == CodeReview::ran)
        return Node();
    if (review == CodeReview::skipped) {
        return el("div")
            .cls("flex items-center gap-2 px-3 py-1.5 bg-slate-100 dark:bg-slate-800 text-slate-600 dark:text-slate-300 rounded-lg text-[10px] font-bold border border-slate-200 dark:border-slate-600")
            .attr("data-testid", "review-skipped")
            .children(el("span").cls("w-2 h-2 rounded-full bg-slate-400"),
                framework::text(t("Skipped: the code did not run")));
    }

    // Whatever is neither ran nor skipped keeps both buttons, and they can be pressed only while
    // waiting. When other code runs, run_available turns off Run alone, so the reply can still be
    // skipped.
    const bool waiting = review == CodeReview::waiting;
    ButtonProps run;
    run.variant = "default";
    run.size = "sm";
    run.disabled = !waiting || !actions.run_available;
    run.onclick = actions.run;
    run.attributes = {{"data-testid", "review-run"}};
    run.children = waiting ? "▶ " + t("Run") : t("Running...");

    ButtonProps skip;
    skip.variant = "outline";
    skip.size = "sm";
    skip.disabled = !waiting;
    skip.onclick = actions.skip;
    skip.attributes = {{"data-testid", "review-skip"}};
    skip.children = t("Skip");

    return el("div")
        .cls("space-y-2")
        .attr("data-testid", "review-controls")
        .children(
            el("div").cls("text-xs text-slate-500 dark:text-slate-400").text(t("Nothing runs until you choose Run.")),
            el("div")
                .cls("flex items-center gap-2")
                .children(framework::component<Button>(std::move(run)), framework::component<Button>(std::move(skip))));
}

} // namespace vellora
