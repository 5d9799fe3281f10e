/*
 * Turns one message into its bubble and keeps no state: what it draws follows from the arguments
 * and the translation lookup. chat_bubble picks side and colours by the role, then shows the text,
 * either clipped or with the code to review. A message with code also gets analysis_footer, which
 * stacks the parts whose fields are set, so the same message shows more once a run has filled them
 * in.
 */
#include "components/chat/chat_bubble.h"

#include "app_state/translation.h"
#include "components/chat/answer_result.h"
#include "components/chat/clipped_text.h"

namespace vellora {

using framework::el;
using framework::Node;

namespace {

// The title or summary for the interface language; no fall-back to the other language.
const std::optional<std::string>& in_language(
    const std::string& language, const std::optional<std::string>& english, const std::optional<std::string>& chinese)
{
    // Returns a reference to one of the arguments, so both must outlive its use; analysis_footer
    // passes fields of the message. A text missing in the chosen language comes back as an empty
    // optional, and its place in the footer stays empty.
    return language == "zh" ? chinese : english;
}

// Green when the code ran; amber when the table changed while it ran, so its outcome was dropped;
// red, with what went wrong under it, when it failed or was stopped.
Node run_badge(const CodeRunOutcome& run)
{
    // Tested before success, so this status gets amber whatever succeeded() says of it. What
    // passes both tests ends at the red badge.
    if (run.status == CodeRunOutcome::Status::not_applied) {
        return framework::fragment(
            el("div")
                .cls("flex items-center gap-2 px-3 py-1.5 bg-amber-50 dark:bg-amber-900/20 text-amber-700 dark:text-amber-400 rounded-lg text-[10px] font-bold border border-amber-100 dark:border-amber-900/30")
                .attr("data-testid", "run-not-applied")
                .children(el("span").cls("w-2 h-2 rounded-full bg-amber-500"), framework::text(t("Result Not Applied"))),
            el("div")
                .cls("px-1 text-[10px] text-amber-700 dark:text-amber-400 whitespace-pre-wrap break-words")
                .text(t("The table changed while the code ran, so its result was not applied.")));
    }
    if (run.succeeded()) {
        return el("div")
            .cls("flex items-center gap-2 px-3 py-1.5 bg-green-50 dark:bg-green-900/20 text-green-700 dark:text-green-400 rounded-lg text-[10px] font-bold border border-green-100 dark:border-green-900/30")
            .children(el("span").cls("w-2 h-2 rounded-full bg-green-500 animate-pulse"),
                framework::text(t("Execution Succeeded")));
    }
    // The run's own text is shown untranslated, in a fixed-width font and with its line breaks
    // kept, so that a message of several lines keeps its layout.
    return framework::fragment(
        el("div")
            .cls("flex items-center gap-2 px-3 py-1.5 bg-red-50 dark:bg-red-900/20 text-red-700 dark:text-red-400 rounded-lg text-[10px] font-bold border border-red-100 dark:border-red-900/30")
            .children(el("span").cls("w-2 h-2 rounded-full bg-red-500 animate-pulse"),
                framework::text(t("Execution Failed"))),
        el("div")
            .cls("px-1 text-[10px] font-mono text-red-600 dark:text-red-400 whitespace-pre-wrap break-words")
            .text(run.text));
}

Node analysis_footer(const ChatMessage& message, const std::string& language, const ReviewActions& review)
{
    const auto& title = in_language(language, message.title_en, message.title_zh);
    const auto& summary = in_language(language, message.summary_en, message.summary_zh);
    // Each part hangs on its own field, and an empty Node stands for an absent one. A reply
    // waiting for review has no run yet, so it shows its review controls but neither value nor
    // badge. After a reviewed run, the badge and the table change join them, with the value and
    // the charts if the code left any.
    return el("div")
        .cls("mt-3 pt-3 border-t border-slate-100 dark:border-slate-600 space-y-2")
        .children(title
                ? el("div")
                      .cls("text-sm font-bold text-blue-600 dark:text-blue-400 flex items-center gap-2")
                      .children(el("span").text("📌"), framework::text(*title))
                      .build()
                : Node(),
            summary
                ? el("div").cls("text-xs italic text-slate-500 dark:text-slate-400 leading-relaxed").text(*summary).build()
                : Node(),
            message.review ? review_controls(*message.review, review) : Node(),
            message.run && message.run->answer && message.run->answer->value
                ? answer_result(*message.run->answer->value)
                : Node(),
            message.charts ? framework::component<AnswerCharts>(AnswerChartsProps{message.charts}) : Node(),
            message.run ? run_badge(*message.run) : Node(),
            message.change ? table_change_view(*message.change) : Node());
}

} // namespace

Node chat_bubble(const ChatMessage& message, const std::string& language, std::string key, const ReviewActions& review)
{
    // Only the exact role "User" goes to the right; "AI" and any other role take the left side.
    const bool from_user = message.role == "User";
    const char* side = from_user ? "ml-auto items-end" : "mr-auto items-start";
    const char* colours = from_user
        ? "bg-blue-600 text-white rounded-br-none"
        : "bg-white dark:bg-slate-700 text-slate-800 dark:text-gray-100 rounded-bl-none shadow-sm border border-slate-100 dark:border-slate-600";
    // The key sits on the outermost element, so the whole bubble, with the charts in its footer,
    // is matched to the same message when the list is drawn again. The role stands outside the
    // coloured box, as a sibling under it.
    return el("div")
        .key(std::move(key))
        .cls(std::string("flex flex-col max-w-[85%] ") + side +
            " animate-in fade-in slide-in-from-bottom-2 duration-300")
        .children(
            el("div")
                // max-w-full, and overflow-wrap:anywhere in the text, let a line without
                // spaces (a long code line) wrap instead of pushing the bubble past the pane.
                // A reply with code to review takes the whole width it may, for the code's lines.
                .cls(std::string("px-4 py-2 rounded-2xl max-w-full ") + colours + (message.review ? " w-full" : ""))
                .children(message.review && message.code
                        ? reviewed_content(message)
                        : framework::component<ClippedText>(ClippedTextProps{message.content}),
                    message.code ? analysis_footer(message, language, review) : Node()),
            el("span").cls("text-[10px] text-slate-400 mt-1 px-1").text(message.role));
}

} // namespace vellora
