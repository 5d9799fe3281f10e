/*
 * Draws the header's history controls from one reading of the shared history: a notice when there
 * is one, then undo, redo and the list of steps. The buttons change no data themselves: a click
 * spawns move_data with the direction, and can_undo and can_redo decide whether a click is
 * possible at all. The helpers keep no state, so the row follows from the history and the
 * interface language.
 */
#include "components/history/undo_buttons.h"

#include "app_state/translation.h"
#include "components/history/data_steps.h"
#include "components/history/steps_list.h"

namespace vellora {

using framework::el;
using framework::Node;

namespace {

constexpr char kUndoPath[] = "M9 15L3 9m0 0l6-6M3 9h12a6 6 0 010 12h-3";
constexpr char kRedoPath[] = "M15 15l6-6m0 0l-6-6m6 6H9a6 6 0 000 12h3";

Node arrow_icon(framework::Str path)
{
    return el("svg")
        .cls("w-4 h-4")
        .attr("fill", "none")
        .attr("viewBox", "0 0 24 24")
        .attr("stroke", "currentColor")
        .attr("stroke-width", "2")
        .child(el("path").attr("stroke-linecap", "round").attr("stroke-linejoin", "round").attr("d", std::move(path)));
}

// Builds either button. An enabled one gets the hover colours and the handler; a disabled one gets
// a muted look and no handler, so onclick is simply dropped.
Node move_button(
    bool enabled, std::string title, std::string test_id, framework::Str path, framework::EventHandler onclick)
{
    auto button =
        el("button")
            .cls(enabled
                    ? framework::Str(
                          "p-1.5 rounded-md transition-colors text-slate-500 hover:text-slate-700 hover:bg-slate-100 dark:text-slate-400 dark:hover:text-slate-200 dark:hover:bg-slate-800")
                    : framework::Str("p-1.5 rounded-md text-slate-300 dark:text-slate-600 cursor-default"))
            .title(std::move(title))
            .attr("data-testid", std::move(test_id))
            .child(arrow_icon(std::move(path)));
    if (enabled)
        return std::move(button).on("click", std::move(onclick));
    // In HTML the attribute disables by being there, so its value can stay empty.
    return std::move(button).attr("disabled", "");
}

// The value none gives an empty text. With no default case, a compiler that checks switches over
// enums can point out a notice left out here.
std::string notice_text(HistoryNotice notice)
{
    switch (notice) {
    case HistoryNotice::not_kept:
        return t("This change cannot be undone: the table before it is too large to keep");
    case HistoryNotice::dropped:
        return t("The oldest steps can no longer be undone: earlier tables are kept within a memory budget");
    case HistoryNotice::none:
        break;
    }
    return {};
}

} // namespace

Node UndoButtons::render()
{
    const DataHistory& history = data_history().get();
    // Undo and redo never wait for code that runs: the user's move wins, and a run that then
    // finds its table gone is not applied.
    auto row = el("div").cls("flex items-center gap-1");
    std::vector<Node> children;
    if (history.notice != HistoryNotice::none) {
        // The span cuts off a long text, so the same text is also its title, to be read in full on
        // hover.
        const std::string notice = notice_text(history.notice);
        children.push_back(
            el("span")
                .cls("max-w-xs truncate text-[11px] text-amber-600 dark:text-amber-500")
                .attr("data-testid", "history-notice")
                .title(notice)
                .text(notice));
    }
    children.push_back(move_button(history.can_undo, t("Undo (Ctrl+Z)"), "undo-button", kUndoPath,
        [this](const framework::Event&) { spawn(move_data(HistoryMove::undo)); }));
    children.push_back(move_button(history.can_redo, t("Redo (Ctrl+Shift+Z)"), "redo-button", kRedoPath,
        [this](const framework::Event&) { spawn(move_data(HistoryMove::redo)); }));
    children.push_back(framework::component<StepsList>());
    return std::move(row).children(std::move(children));
}

} // namespace vellora
