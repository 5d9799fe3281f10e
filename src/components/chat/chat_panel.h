#pragma once

#include "components/chat/chat_message.h"
#include "framework/component.h"
#include "framework/signal.h"
#include "framework/task.h"
#include "python_engine/bridge.h"
#include "records/ai_response.h"

#include <string>
#include <vector>

namespace vellora {

// The chat pane: the user asks in plain words, the service answers, and code in the answer runs
// on the loaded data before the reply appears, so the grid already shows what the code did; or,
// when the settings say so, the reply shows the code and it runs only when the user chooses. The
// conversation lives in memory only and is never sent back: each request carries one message.
class ChatPanel : public framework::Component {
public:
    framework::Node render() override;

private:
    framework::Node input_row(const std::string& input, bool waiting);
    framework::Node running_indicator();
    framework::Node waiting_indicator();

    // Enter in the field or the send button: sends the field's text unless it is blank or a reply
    // is still awaited (then the text stays where it is).
    void send_message();
    // Awaits the service's reply, then hands it to reply_task; lives in request_ so that a cancel
    // can end it where it waits.
    framework::Task<void> request_task(std::string message);
    framework::Task<void> reply_task(AiResponse reply);
    // A new run of chat code, counted among the runs under way from now on.
    CodeRun start_code_run();
    // Runs the reply's code on the data as `run` and shows the table it left; the bubble comes
    // back with how the run ended, and `run` is no longer under way.
    framework::Task<ChatMessage> run_reply_code(ChatMessage bubble, CodeRun run);
    // Run and Skip of the reply at `index` whose code waits for review. Run does nothing while
    // other code (a reply's, a library script's) runs; both do nothing once either has been used.
    void run_reviewed_code(std::size_t index);
    framework::Task<void> reviewed_run_task(std::size_t index, CodeRun run);
    void skip_reviewed_code(std::size_t index);
    // Abandons the request under way: its answer, should one still come, is dropped unseen (the
    // counters included), and the field can send again.
    void cancel_request();
    // Stops every reply's code that is still running; each such reply then shows the stop as its
    // failure, over the data as it was.
    void stop_code();

    framework::Signal<std::vector<ChatMessage>> messages_;
    framework::Signal<std::string> input_;
    framework::Signal<bool> waiting_{false};
    // The code runs of replies under way (a new message may be answered while an earlier reply's
    // code still runs), for the stop control beside the running indicator.
    framework::Signal<std::vector<CodeRun>> code_runs_;
    framework::Signal<bool> stopping_{false};
    // The request awaiting its reply, apart from the replies whose code runs, so that cancelling
    // it ends nothing else.
    framework::TaskScope request_;
};

} // namespace vellora
