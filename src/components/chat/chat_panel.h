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
// on the loaded data before the reply appears, so the grid already shows what the code did. The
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
