#pragma once

#include "chat_answer.h"

#include <chrono>
#include <string>

namespace vellora::service {

struct ModelSettings {
    // An OpenAI-compatible chat-completions endpoint (".../v1/chat/completions").
    std::string url;
    std::string model;
    // Sent only to `url`, as a bearer token; never logged.
    std::string key;
    std::chrono::seconds timeout{120};
};

// Answers by asking a configured model. The system prompt asks for four labelled lines (titles
// and summaries in English and Chinese), a short explanation and one ```python block on `df`;
// the labelled lines are taken out of the answer text and returned on their own.
class ModelAnswerSource final : public AnswerSource {
public:
    explicit ModelAnswerSource(ModelSettings settings) : settings_(std::move(settings)) {}
    AnswerOutcome answer(const std::string& message, TableKind table) override;

    static const std::string& system_prompt();
    // The prompt for a table that is a Dask DataFrame: the one above and what that changes.
    static const std::string& dask_system_prompt();
    // Splits a model's answer text into the shown content and the labelled titles and summaries.
    // The lines of the block the desktop will run (protocol::find_python_block), fence lines
    // included, pass through byte for byte: no label is taken from them and their "\r\n" line ends
    // stay, so the desktop runs the same code from the content as from the model's text. Every
    // other line loses a trailing '\r' and may be a label.
    static ChatAnswer parsed_answer(const std::string& text);

private:
    ModelSettings settings_;
};

} // namespace vellora::service
