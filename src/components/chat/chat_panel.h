#pragma once

#include "components/chat/chat_message.h"
#include "framework/component.h"
#include "framework/signal.h"
#include "framework/task.h"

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

    // Enter in the field or the send button: sends the field's text unless it is blank or a reply
    // is still awaited (then the text stays where it is).
    void send_message();
    framework::Task<void> chat_task(std::string message);

    framework::Signal<std::vector<ChatMessage>> messages_;
    framework::Signal<std::string> input_;
    framework::Signal<bool> waiting_{false};
};

} // namespace vellora
