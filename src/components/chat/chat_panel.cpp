/*
 * Runs the conversation, from the typed text to the code a reply brings. send_message starts
 * request_task, which awaits the service and passes the reply to reply_task; this one adds the
 * bubble at once, waiting for review if so set, or first runs its code through run_reply_code. A
 * reviewed run goes through run_reviewed_code and reviewed_run_task, which replace the bubble in
 * place. Messages are addressed by index throughout, so none may be removed or reordered. waiting_
 * covers the request to the service, code_runs_ the runs started here.
 */
#include "components/chat/chat_panel.h"

#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "components/chat/chat_bubble.h"
#include "components/history/data_steps.h"
#include "components/history/step_title.h"
#include "components/ui/button.h"
#include "components/ui/input.h"
#include "python_engine/bridge.h"
#include "python_engine/code_runs_under_way.h"
#include "python_engine/table_steps.h"
#include "records/ai_response.h"
#include "service_client/chat_client.h"
#include "text/white_space.h"

#include <utility>

namespace vellora {

using framework::el;
using framework::Node;

Node ChatPanel::render()
{
    // Reading with get subscribes the panel, so a change to any of these draws it again. The
    // handlers and tasks below use peek, which only looks at the value.
    const auto& messages = messages_.get();
    const bool waiting = waiting_.get();
    const std::string& language = current_language().get();

    // Counts only the runs of this panel, the ones its Stop button can reach.
    const bool code_running = !code_runs_.get().empty();
    // A library script counts too: a reviewed run is measured against the table it starts on.
    const bool engine_running = code_runs_under_way().get() > 0;

    // Bubbles are keyed by their place in the list, which only ever grows.
    std::vector<Node> bubbles;
    // The greeting is never stored in messages_: it goes away with the first message and follows a
    // language switch. Its own key keeps it apart from message "0".
    if (messages.empty())
        bubbles.push_back(chat_bubble(ChatMessage{"AI", t("Vellora Greeting")}, language, "greeting"));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        ReviewActions review;
        // A reply in any other state gets empty actions. The handlers hold the index, not a
        // reference, because appending a message may move the others in memory.
        if (messages[i].review == CodeReview::waiting) {
            review.run_available = !code_running && !engine_running;
            review.run = [this, i](const framework::Event&) { run_reviewed_code(i); };
            review.skip = [this, i](const framework::Event&) { skip_reviewed_code(i); };
        }
        bubbles.push_back(chat_bubble(messages[i], language, std::to_string(i), review));
    }

    // Both indicators can show at once: a new question may be sent while the code of an earlier
    // reply still runs.
    return el("div")
        .cls("flex flex-col h-full bg-white dark:bg-slate-800")
        .children(
            el("div")
                .cls("p-4 font-bold border-b border-slate-100 dark:border-slate-700 flex items-center gap-2 dark:text-white")
                .children(el("span").cls("text-lg").text("💬"), framework::text(t("Chat")),
                    waiting ? waiting_indicator() : Node(), code_running ? running_indicator() : Node()),
            el("div")
                .cls("flex-1 overflow-y-auto p-4 space-y-4 bg-slate-50 dark:bg-slate-900")
                .children(std::move(bubbles)),
            input_row(input_.get(), waiting));
}

Node ChatPanel::input_row(const std::string& input, bool waiting)
{
    InputProps field;
    field.class_name = "flex-1";
    field.placeholder = t("Type a message...");
    // The field shows what input_ holds and each keystroke goes back there, so send_message
    // empties the field by emptying input_.
    field.value = input;
    field.oninput = [this](const framework::Event& event) { input_.set(event.value); };
    // Enter needs no check here, as send_message itself refuses a blank text or a second request.
    field.onkeydown = [this](const framework::Event& event) {
        if (event.key == "Enter")
            send_message();
    };

    ButtonProps send;
    send.variant = "default";
    send.size = "icon";
    // The same test as in send_message, so the button is disabled just when a click would do
    // nothing.
    send.disabled = trim_white_space(input).empty() || waiting;
    send.onclick = [this](const framework::Event&) { send_message(); };
    send.children =
        el("svg")
            .cls("w-4 h-4 ml-0.5")
            .attr("fill", "none")
            .attr("stroke", "currentColor")
            .attr("viewBox", "0 0 24 24")
            .attr("stroke-width", "2.5")
            .child(el("path")
                       .attr("stroke-linecap", "round")
                       .attr("stroke-linejoin", "round")
                       .attr("d", "M4.5 12h15m0 0l-6.75-6.75M19.5 12l-6.75 6.75"));

    return el("div")
        .cls("p-2 bg-white dark:bg-slate-800 border-t border-slate-100 dark:border-slate-700 shadow-sm")
        .child(
            el("div")
                .cls("flex gap-2 max-w-4xl mx-auto")
                .children(framework::component<Input>(std::move(field)), framework::component<Button>(std::move(send))));
}

Node ChatPanel::running_indicator()
{
    // It stays usable after a click: code that caught the first stop gets another.
    ButtonProps stop;
    stop.variant = "outline";
    stop.size = "sm";
    stop.class_name =
        "h-7 ml-auto text-xs font-bold text-red-600 border-red-200 hover:bg-red-50 dark:hover:bg-red-900/10";
    stop.onclick = [this](const framework::Event&) { stop_code(); };
    // stopping_ changes the label only; run_reply_code clears it when the last run has ended.
    stop.children = stopping_.get() ? t("Stopping...") : "■ " + t("Stop");
    return framework::fragment(el("span").cls("text-xs text-slate-500 animate-pulse ml-2").text(t("Running...")).build(),
        framework::component<Button>(std::move(stop)));
}

Node ChatPanel::waiting_indicator()
{
    ButtonProps cancel;
    cancel.variant = "outline";
    cancel.size = "sm";
    cancel.class_name = "h-7 ml-auto text-xs font-bold";
    cancel.onclick = [this](const framework::Event&) { cancel_request(); };
    cancel.children = t("Cancel");
    return framework::fragment(
        el("span").cls("text-xs text-slate-500 animate-pulse ml-2").text(t("Thinking...")).build(),
        framework::component<Button>(std::move(cancel)));
}

void ChatPanel::cancel_request()
{
    if (!waiting_.peek())
        return;
    // request_ is given only request_task, so this does not touch code that is already running. A
    // task ended at its await never reaches its own reset of waiting_, hence the reset here. The
    // user's message stays in the list.
    request_.cancel_all();
    waiting_.set(false);
}

void ChatPanel::stop_code()
{
    if (code_runs_.peek().empty())
        return;
    // Set before the interrupts, and kept until code_runs_ is empty. Every run of this panel is
    // interrupted, as the button does not tell them apart.
    stopping_.set(true);
    for (const CodeRun& run : code_runs_.peek())
        interrupt_python_code(run);
}

void ChatPanel::send_message()
{
    // A copy, because input_ is emptied before the text is handed on. Trimming serves the blank
    // test only: " hi " is passed on with its spaces.
    std::string message = input_.peek();
    if (trim_white_space(message).empty() || waiting_.peek())
        return;
    messages_.update([&message](std::vector<ChatMessage>& messages) {
        messages.push_back(ChatMessage{"User", message});
    });
    input_.set(std::string());
    waiting_.set(true);
    // Spawned in request_, so that cancel_request can reach it. The bubble already has its own
    // copy of the text, which may therefore be moved.
    request_.spawn(request_task(std::move(message)));
}

framework::Task<void> ChatPanel::request_task(std::string message)
{
    // Calls with arguments are made first and awaited by name (see run_blocking.h on GCC 12).
    auto asking = send_chat_request(std::move(message), shared_preview().peek().on_cluster);
    AiResponse reply = co_await std::move(asking);
    // Cleared before any code runs, so the user can ask the next question meanwhile.
    waiting_.set(false);
    // A task outside request_: otherwise cancelling a later question would also end the run of
    // this reply.
    spawn(reply_task(std::move(reply)));
}

framework::Task<void> ChatPanel::reply_task(AiResponse reply)
{
    ChatMessage bubble{
        "AI", reply.content, reply.code, reply.title_en, reply.title_zh, reply.summary_en, reply.summary_zh};
    // Code in a reply of another type is kept and shown with the footer, but it is neither run nor
    // offered for review.
    if (reply.type == "analysis" && reply.code) {
        if (shared_settings().peek().chat_code_run == ChatCodeRun::after_review) {
            bubble.review = CodeReview::waiting;
        } else {
            auto running = run_reply_code(std::move(bubble), start_code_run());
            bubble = co_await std::move(running);
        }
    }
    // Bubbles are added as their tasks finish. A plain reply can thus come before an earlier one
    // whose code is still running.
    messages_.update([&bubble](std::vector<ChatMessage>& messages) { messages.push_back(std::move(bubble)); });
}

// Enters the run in code_runs_ before its task begins, so that Stop can reach it and
// run_reviewed_code refuses a second run from the first moment.
CodeRun ChatPanel::start_code_run()
{
    const CodeRun run = new_code_run();
    code_runs_.update([run](std::vector<CodeRun>& runs) { runs.push_back(run); });
    return run;
}

framework::Task<ChatMessage> ChatPanel::run_reply_code(ChatMessage bubble, CodeRun run)
{
    // The code runs on the table shown now, and its outcome applies only while that one is still
    // the engine's current table; the bubble appears once the grid shows what the run left.
    auto running = run_answer(code_with_title(*bubble.code, bubble.title_en), run, shown_table().change);
    bubble.run = co_await std::move(running);
    if (bubble.run->answer)
        bubble.charts = reply_charts(*bubble.run->answer);
    // Removes this run alone, as others may still be going. stopping_ waits for the last of them;
    // left set, it would label the next run "Stopping..." from its start.
    code_runs_.update([run](std::vector<CodeRun>& runs) { std::erase(runs, run); });
    if (code_runs_.peek().empty())
        stopping_.set(false);
    // A run that only answered left the table as it was: the grid already shows it.
    if (bubble.run->state) {
        // The state is moved to the grid. The move leaves the optional filled with an emptied
        // value, so the reset is what makes it absent from the message that stays in the list.
        show_table_state(std::move(*bubble.run->state));
        bubble.run->state.reset();
    }
    co_return bubble;
}

// The conditions are checked again at the click, because the button may have been drawn before
// another run began.
void ChatPanel::run_reviewed_code(std::size_t index)
{
    // One run at a time: the table a reviewed run is measured against must be the one it starts on.
    if (!code_runs_.peek().empty() || code_runs_under_way().peek() > 0 || index >= messages_.peek().size() ||
        messages_.peek()[index].review != CodeReview::waiting)
        return;
    // Leaving the waiting state first makes a second click on Run or Skip fail its check.
    messages_.update([index](std::vector<ChatMessage>& messages) { messages[index].review = CodeReview::running; });
    spawn(reviewed_run_task(index, start_code_run()));
}

framework::Task<void> ChatPanel::reviewed_run_task(std::size_t index, CodeRun run)
{
    // Must be taken before the run, since run_reply_code may put a new table in the grid, and the
    // comparison below reads that one as the result.
    const TableShape before = table_shape(shared_preview().peek());
    // The run works on a copy of the message; the one in the list stays marked as running until it
    // is replaced.
    auto running = run_reply_code(messages_.peek()[index], run);
    ChatMessage bubble = co_await std::move(running);
    // A failed or stopped run leaves the table as it was, and so does one that only answered.
    const bool changed = bubble.run->succeeded() && (!bubble.run->answer || bubble.run->answer->data_changed);
    // A successful run without an answer counts as a change, one with an answer only if it reports
    // data_changed. Otherwise an empty TableChange is stored, which still tells the bubble that
    // the run is over.
    bubble.change = changed ? table_change(before, table_shape(shared_preview().peek())) : TableChange{};
    bubble.review = CodeReview::ran;
    // The index still names the same message after the wait, as others are only added behind it.
    messages_.update([index, &bubble](std::vector<ChatMessage>& messages) { messages[index] = std::move(bubble); });
}

// Only a waiting reply can be skipped, so a click that arrives once the run has started changes
// nothing. The code stays in the message; only its state changes.
void ChatPanel::skip_reviewed_code(std::size_t index)
{
    if (index >= messages_.peek().size() || messages_.peek()[index].review != CodeReview::waiting)
        return;
    messages_.update([index](std::vector<ChatMessage>& messages) { messages[index].review = CodeReview::skipped; });
}

} // namespace vellora
