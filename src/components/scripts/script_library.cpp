/*
 * Shows the script cards that match the search and runs or deletes a script from its card. A run
 * passes from the card's button through run_script to script_run_task, which waits for the engine,
 * shows the new table or a message, and then clears the flags the cards are drawn from. The stop
 * button only asks for an interruption; the same task still ends the run. Deleting goes through a
 * task too, as it waits for the user's answer. One running flag serves the whole list, so all
 * cards show the same state.
 */
#include "components/scripts/script_library.h"

#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "components/history/data_steps.h"
#include "components/history/step_title.h"
#include "components/ui/button.h"
#include "components/ui/card.h"
#include "framework/callback_result.h"
#include "platform/native_dialogs.h"
#include "python_engine/bridge.h"
#include "python_engine/code_runs_under_way.h"
#include "python_engine/table_steps.h"
#include "text/text_case.h"

#include <algorithm>
#include <map>

namespace vellora {

using framework::component;
using framework::el;
using framework::Node;

// The second sample looks for df before using it, so running it with no table loaded does nothing
// instead of raising a NameError.
std::vector<Script> sample_scripts()
{
    return {
        {"1", t("Load Sample Data"),
            "import pandas as pd\ndf = pd.DataFrame({'A': [1, 2, 3], 'B': [4, 5, 6]})\nresult = 'Loaded'"},
        {"2", t("Calculate Mean"), "if 'df' in locals():\n    result = df.mean()"},
    };
}

ScriptLibrary::ScriptLibrary()
{
    // With the settings already in, the list is filled before the first render. Otherwise render
    // fills it once they are no longer pending.
    if (!saved_settings_pending().peek()) {
        scripts_.set(sample_scripts());
        samples_made_ = true;
    }
}

Node ScriptLibrary::render()
{
    // The flag lets the samples be made once only; without it a later render would put back
    // scripts the user had deleted. It is set before the list, so a render caused by the new list
    // finds the work done.
    if (!samples_made_ && !saved_settings_pending().get()) {
        samples_made_ = true;
        scripts_.set(sample_scripts());
    }
    // An empty search is found at the start of any name, so it shows every script.
    const std::string needle = lower_case(search_text_.get());
    std::vector<Node> cards;
    std::map<std::string, int> seen_ids;
    for (const auto& script : scripts_.get()) {
        // Entries are keyed by id; should two share one, the later ones get their own keys.
        std::string key = script.id + "#" + std::to_string(seen_ids[script.id]++);
        if (lower_case(script.name).find(needle) != std::string::npos)
            cards.push_back(script_card(script, key));
    }

    return el("div")
        .cls("flex flex-col h-full bg-slate-50 dark:bg-slate-950")
        .children(
            el("div")
                .cls("p-4 font-bold border-b border-slate-200 dark:border-slate-700 flex items-center justify-between dark:text-white")
                .child(el("span")
                           .cls("flex items-center gap-2")
                           .children(el("span").cls("text-lg").text("⚡"), framework::text(t("Scripts")))),
            el("div")
                .cls("p-3 border-b border-slate-200 dark:border-slate-700 bg-white dark:bg-slate-900")
                .child(
                    el("input")
                        .cls("w-full px-3 py-1.5 text-sm border border-slate-300 dark:border-slate-600 rounded-md focus:outline-none focus:border-blue-500 bg-white dark:bg-slate-800 dark:text-white")
                        .attr("placeholder", t("Search scripts..."))
                        .value(search_text_.get())
                        .on("input", [this](const framework::Event& event) { search_text_.set(event.value); })),
            el("div").cls("flex-1 overflow-y-auto p-2 space-y-2").children(std::move(cards)));
}

Node ScriptLibrary::script_card(const Script& script, const std::string& key)
{
    const bool running = running_.get();
    // One run of code at a time, whoever started it: a run works on the table it found.
    const bool code_running = code_runs_under_way().get() > 0;

    ButtonProps run;
    run.variant = "default";
    run.size = "sm";
    run.class_name = "flex-1 gap-1 h-8 text-xs font-bold";
    run.disabled = running || code_running;
    // The handler holds its own copy of the script: the reference points into the list, whose
    // entries can be erased before the click comes.
    run.onclick = [this, script](const framework::Event&) { run_script(script); };
    run.children = running ? t("Running...") : "▶ " + t("Run");

    // While a script runs, every card shows the running indicator and, beside it, the control that
    // stops the run. It stays usable after a click: code that caught the first stop gets another.
    ButtonProps stop;
    stop.variant = "outline";
    stop.size = "sm";
    stop.class_name = "h-8 text-xs font-bold text-red-600 border-red-200 hover:bg-red-50 dark:hover:bg-red-900/10";
    stop.onclick = [this](const framework::Event&) { stop_script(); };
    stop.children = stopping_.get() ? t("Stopping...") : "■ " + t("Stop");

    ButtonProps remove;
    remove.variant = "ghost";
    remove.size = "icon";
    remove.class_name = "h-8 w-8 text-slate-400 hover:text-red-500 hover:bg-red-50 dark:hover:bg-red-900/10";
    remove.onclick = [this, script](const framework::Event&) { delete_script(script); };
    remove.children = "🗑";

    CardProps title;
    title.class_name = "text-sm font-bold text-slate-800 dark:text-slate-100";
    title.children = script.name;

    CardProps header;
    header.class_name = "pb-2";
    header.children = el("div").cls("flex items-start justify-between").child(component<CardTitle>(std::move(title)));

    CardProps content;
    content.children =
        el("div")
            .cls("flex items-center gap-2")
            .children(component<Button>(std::move(run)),
                running ? component<Button>(std::move(stop)) : framework::Node(), component<Button>(std::move(remove)));

    CardProps card;
    card.class_name =
        "group relative overflow-hidden transition-all duration-200 hover:shadow-md hover:border-blue-400/50 dark:hover:border-blue-500/50 cursor-default";
    card.children =
        framework::fragment(component<CardHeader>(std::move(header)), component<CardContent>(std::move(content)));
    return framework::keyed_component<Card>(key, std::move(card));
}

// Checks again what the button's disabled state already shows, because that state dates from the
// last render and another run may have begun since. The running flag is set before the task is
// spawned, so a second click is refused even if the task has not got going yet.
void ScriptLibrary::run_script(const Script& script)
{
    if (running_.peek() || code_runs_under_way().peek() > 0)
        return;
    running_.set(true);
    // The script's name heads its code, so the steps taken call the run by it.
    spawn(script_run_task(code_with_title(script.code, script.name)));
}

void ScriptLibrary::stop_script()
{
    // Without a current run there is nothing to interrupt, and stopping_ must stay false, since
    // only the end of a run clears it.
    if (!current_run_)
        return;
    stopping_.set(true);
    interrupt_python_code(*current_run_);
}

framework::Task<void> ScriptLibrary::script_run_task(std::string code)
{
    const CodeRun run = new_code_run();
    current_run_ = run;
    // The status text is not shown: what the script did shows in the grid. A run the user stopped,
    // or one whose table was replaced while it ran, is the exception, said above the table, which
    // is the one the engine holds either way.
    auto running = vellora::run_script(std::move(code), run, shown_table().change);
    CodeRunOutcome outcome = co_await std::move(running);
    // A state in the outcome comes first, whatever the status. Without one, only a stopped run or
    // one not applied gets a message here.
    if (outcome.state) {
        show_table_state(std::move(*outcome.state));
    } else if (outcome.status == CodeRunOutcome::Status::stopped ||
        outcome.status == CodeRunOutcome::Status::not_applied) {
        const std::string said = outcome.status == CodeRunOutcome::Status::not_applied
            ? t("The table changed while the code ran, so its result was not applied.")
            : outcome.text;
        // An error already shown stays; the message is set only where there is none.
        if (!shared_preview().peek().error)
            shared_preview().update([&said](DataPreview& preview) { preview.error = said; });
    }
    // Reached with or without a new table. While running_ stayed true, run_script would refuse
    // every later run.
    current_run_.reset();
    stopping_.set(false);
    running_.set(false);
}

void ScriptLibrary::delete_script(const Script& script) { spawn(delete_task(script.id)); }

framework::Task<void> ScriptLibrary::delete_task(std::string id)
{
    // The lambda refers to the title and the question, which are locals of this coroutine and so
    // live on in its frame while the dialog is open.
    auto& dialogs = service<platform::NativeDialogs>();
    const std::string title = t("Confirm Delete");
    const std::string question = t("Are you sure you want to delete this script?");
    auto asking = framework::callback_result<platform::Answer>(
        [&dialogs, &title, &question](std::function<void(platform::Answer)> done) {
            dialogs.ask_yes_no(title, question, std::move(done));
        });
    const platform::Answer answer = co_await asking;
    if (answer != platform::Answer::Yes)
        co_return;
    // The list may have changed while the question was open, so the entry is looked up by id now.
    // If it is already gone, nothing is erased.
    scripts_.update([&id](std::vector<Script>& scripts) {
        scripts.erase(
            std::remove_if(scripts.begin(), scripts.end(), [&id](const Script& entry) { return entry.id == id; }),
            scripts.end());
    });
}

} // namespace vellora
