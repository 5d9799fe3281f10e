/*
 * Draws a button that opens a panel of the steps taken, newest first, from which the user can show
 * a step's code, move to a step or save the steps as a script. render reads the shared history and
 * the component's own signals, and builds the panel with save_script_button and step_row. Clicks
 * either change one of those signals or spawn a coroutine: go_back_to_step for a move, save_script
 * for a save. A save goes through a proposed name, a file dialog and the engine, with saving_ set
 * throughout.
 */
#include "components/history/steps_list.h"

#include "app_state/translation.h"
#include "components/history/data_steps.h"
#include "framework/callback_result.h"
#include "platform/native_dialogs.h"
#include "python_engine/steps_script.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vellora {

using framework::el;
using framework::Node;

namespace {

constexpr char kListPath[] = "M4 6h16M4 12h16M4 18h10";

// The local time of day a step ran at, as HH:MM:SS.
std::string time_of_day(double seconds)
{
    // The cast drops the fraction of a second, so the time is cut rather than rounded.
    const auto when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // localtime_r fills the caller's own struct, where localtime would use a static buffer shared
    // between callers.
    localtime_r(&when, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    return text;
}

} // namespace

Node StepsList::render()
{
    const bool open = open_.get();
    std::vector<Node> children;
    children.push_back(
        el("button")
            .cls(open
                    ? framework::Str(
                          "p-1.5 rounded-md transition-colors text-blue-600 bg-blue-50 dark:text-blue-400 dark:bg-slate-800")
                    : framework::Str(
                          "p-1.5 rounded-md transition-colors text-slate-500 hover:text-slate-700 hover:bg-slate-100 dark:text-slate-400 dark:hover:text-slate-200 dark:hover:bg-slate-800"))
            .title(t("Steps taken"))
            .attr("data-testid", "steps-button")
            .on("click", [this](const framework::Event&) { open_.set(!open_.peek()); })
            .child(
                el("svg")
                    .cls("w-4 h-4")
                    .attr("fill", "none")
                    .attr("viewBox", "0 0 24 24")
                    .attr("stroke", "currentColor")
                    .attr("stroke-width", "2")
                    .child(
                        el("path").attr("stroke-linecap", "round").attr("stroke-linejoin", "round").attr("d", kListPath))));
    // The history is read and its rows are built only while the panel is open.
    if (open) {
        const DataHistory& history = data_history().get();
        std::vector<Node> rows;
        // The test runs before the decrement, so the unsigned index visits 0 and then stops
        // without wrapping: three steps give 2, 1, 0. The original index goes to step_row because
        // it is compared with the history's position there.
        for (std::size_t index = history.steps.size(); index-- > 0;)
            rows.push_back(step_row(history.steps[index], index, history.position));
        if (rows.empty())
            rows.push_back(el("div").cls("p-3 text-xs text-slate-400").text(t("No steps yet")));
        std::vector<Node> parts;
        parts.push_back(
            el("div")
                .cls("flex items-center justify-between gap-2 px-2 pb-2")
                .children(
                    el("span").cls("text-xs font-semibold uppercase tracking-wider text-slate-400").text(t("Steps taken")),
                    save_script_button(history.can_save_script)));
        // The notice outlives closing and reopening the panel, since the button changes only
        // open_; save_script clears it when the next save begins.
        if (const auto& notice = script_notice_.get())
            parts.push_back(
                el("div")
                    .cls(notice->saved
                            ? framework::Str(
                                  "mx-2 mb-2 px-2 py-1.5 rounded-md text-xs break-all bg-emerald-50 text-emerald-800 dark:bg-emerald-950 dark:text-emerald-200")
                            : framework::Str(
                                  "mx-2 mb-2 px-2 py-1.5 rounded-md text-xs break-all bg-red-50 text-red-700 dark:bg-red-950 dark:text-red-200"))
                    .attr("data-testid", "steps-script-notice")
                    .attr("role", notice->saved ? framework::Str("status") : framework::Str("alert"))
                    .text(notice->text));
        parts.push_back(el("div").cls("flex flex-col gap-1").children(std::move(rows)));
        children.push_back(
            el("div")
                .cls("absolute right-0 top-9 z-40 w-96 max-h-[28rem] overflow-y-auto rounded-lg border border-slate-200 dark:border-slate-700 bg-white dark:bg-slate-900 shadow-xl p-2 text-left")
                .attr("data-testid", "steps-list")
                .children(std::move(parts)));
    }
    return el("div").cls("relative").children(std::move(children));
}

// The button is enabled only when the history allows a script and no save is running, so it greys
// out for as long as the dialog is open.
Node StepsList::save_script_button(bool can_save)
{
    // Without a loaded file there is nothing a script could start from.
    const bool enabled = can_save && !saving_.get();
    auto button =
        el("button")
            .cls(enabled
                    ? framework::Str(
                          "px-2 py-1 rounded-md text-xs font-medium text-blue-600 dark:text-blue-400 hover:bg-blue-50 dark:hover:bg-slate-800")
                    : framework::Str("px-2 py-1 rounded-md text-xs font-medium text-slate-300 dark:text-slate-600"))
            .attr("data-testid", "save-steps-script")
            .on("click", [this](const framework::Event&) { spawn(save_script()); })
            .text(t("Save steps as script…"));
    // The attribute is added only in this case because in HTML its mere presence disables a
    // button, whatever its value.
    if (!enabled)
        return std::move(button).attr("disabled", "");
    return button;
}

// Runs one save from the proposed name to the notice. Its early exit after the dialog must reset
// saving_ just as the normal end does, or the button would stay disabled.
framework::Task<void> StepsList::save_script()
{
    // A second click that arrives before the disabled button reaches the page ends here, so two
    // dialogs cannot open at once.
    if (saving_.peek())
        co_return;
    saving_.set(true);
    // The previous result goes away at once, so it cannot be taken for the outcome of this save.
    script_notice_.set(std::nullopt);
    const std::string proposed = co_await suggested_steps_script_name();
    auto& dialogs = service<platform::NativeDialogs>();
    // The filters and the proposed name are locals of the coroutine, whose frame keeps them in
    // place while it is suspended. The lambda below can therefore hold them by reference.
    std::vector<platform::FileFilter> filters{{t("Python script"), {"py"}}};
    using ChosenPath = std::optional<std::filesystem::path>;
    // Makes the callback-style dialog awaitable: the dialog gets `done` as its callback, and the
    // path passed to it becomes the result of the co_await below.
    auto choice =
        framework::callback_result<ChosenPath>([&dialogs, &filters, &proposed](std::function<void(ChosenPath)> done) {
            dialogs.choose_save_destination(filters, proposed, std::move(done));
        });
    const ChosenPath chosen = co_await choice;
    // No path means the dialog was dismissed. That is not an error, so the button is released and
    // no notice appears.
    if (!chosen) {
        saving_.set(false);
        co_return;
    }
    const StepsScriptOutcome outcome = co_await save_steps_script(chosen->string());
    saving_.set(false);
    // The message completes either sentence, and the saved flag selects the notice's colours and
    // its role in render: "status" for a success, "alert" for a failure.
    script_notice_.set(ScriptNotice{outcome.saved,
        outcome.saved ? t("Saved the steps to") + " " + outcome.message
                      : t("Could not save the steps:") + " " + outcome.message});
}

// Builds one entry from the step and its place relative to the history's position. With four steps
// and position 2, indices 0 and 1 are done, 2 is current and 3 is undone.
Node StepsList::step_row(const DataStep& step, std::size_t index, std::size_t position)
{
    const bool current = index == position;
    const bool undone = index > position;
    // Whether the code is unfolded is stored by step id rather than by index, so it stays with its
    // step when the list changes.
    const bool code_shown = code_shown_.get().count(step.id) != 0;
    // A step with code carries its own title. One without code stands for opening a file, so its
    // title is put after a translated "Opened" or "Could not open".
    const std::string title = step.code ? step.title
        : step.failed_open
        ? t("Could not open") + " " + step.title
        : t("Opened") + " " + step.title;

    std::vector<Node> heading;
    heading.push_back(
        el("span")
            .cls(undone ? framework::Str("flex-1 truncate text-sm text-slate-400 dark:text-slate-500 line-through")
                        : framework::Str("flex-1 truncate text-sm text-slate-800 dark:text-slate-100"))
            .attr("data-testid", "step-title")
            .title(title)
            .text(title));
    if (current)
        heading.push_back(
            el("span")
                .cls("px-1.5 py-0.5 rounded text-[10px] font-bold uppercase bg-blue-100 text-blue-700 dark:bg-blue-900 dark:text-blue-200")
                .text(t("Current")));
    if (undone)
        heading.push_back(
            el("span")
                .cls("px-1.5 py-0.5 rounded text-[10px] font-bold uppercase bg-slate-100 text-slate-500 dark:bg-slate-800 dark:text-slate-400")
                .text(t("Undone")));
    heading.push_back(el("span").cls("text-[11px] tabular-nums text-slate-400").text(time_of_day(step.ran_at)));

    std::vector<Node> actions;
    // The click handlers capture this copy because they run later, when the history that `step`
    // refers to may have been replaced.
    const std::uint64_t id = step.id;
    if (step.code) {
        actions.push_back(
            el("button")
                .cls("text-[11px] text-blue-600 dark:text-blue-400 hover:underline")
                .on("click",
                    [this, id](const framework::Event&) {
                        // erase returns the number of ids removed, so 0 means the code was hidden
                        // and the id is inserted: one call toggles either way.
                        code_shown_.update([id](std::set<std::uint64_t>& shown) {
                            if (!shown.erase(id))
                                shown.insert(id);
                        });
                    })
                .text(code_shown ? t("Hide code") : t("Show code")));
    }
    // The current step gets no such button, as there is nowhere to move. For the others the same
    // call serves both directions; only the label tells undo from redo.
    if (!current) {
        actions.push_back(
            el("button")
                .cls("text-[11px] text-blue-600 dark:text-blue-400 hover:underline")
                .attr("data-testid", "step-go")
                .on("click", [this, id](const framework::Event&) { spawn(go_back_to_step(id)); })
                .text(undone ? t("Redo to here") : t("Go back to here")));
    }

    std::vector<Node> parts;
    parts.push_back(el("div").cls("flex items-center gap-2").children(std::move(heading)));
    // The current step has no actions when it also has no code, and then the row of buttons is
    // left out altogether.
    if (!actions.empty())
        parts.push_back(el("div").cls("flex items-center gap-3").children(std::move(actions)));
    // step.code is tested as well as the flag because it is dereferenced below.
    if (step.code && code_shown)
        parts.push_back(
            el("pre")
                .cls("mt-1 p-2 rounded bg-slate-50 dark:bg-slate-950 text-[11px] font-mono text-slate-700 dark:text-slate-300 whitespace-pre-wrap break-all")
                .text(*step.code));
    // The key is the step's id, not its place: a new step enters at the top and shifts the place
    // of those below it.
    return el("div")
        .key(std::to_string(step.id))
        .cls(current
                ? framework::Str(
                      "rounded-md px-2 py-1.5 flex flex-col gap-1 bg-blue-50/60 dark:bg-slate-800/60 ring-1 ring-blue-200 dark:ring-blue-800")
                : framework::Str(
                      "rounded-md px-2 py-1.5 flex flex-col gap-1 hover:bg-slate-50 dark:hover:bg-slate-800/40"))
        .attr("data-testid",
            undone        ? framework::Str("step-undone")
                : current ? framework::Str("step-current")
                          : framework::Str("step-done"))
        .children(std::move(parts));
}

} // namespace vellora
