#pragma once

#include <optional>
#include <string>
#include <variant>

namespace vellora::service {

// One answer to a chat message: the text shown to the user (an explanation and, when there is
// something to run, one ```python block working on `df`), with short titles and summaries in
// English and Chinese.
struct ChatAnswer {
    std::string content;
    std::optional<std::string> title_en;
    std::optional<std::string> title_zh;
    std::optional<std::string> summary_en;
    std::optional<std::string> summary_zh;
    // False for an answer that did nothing for the request (the offline assistant's list of what
    // it understands): it gives back the day's request it took.
    bool counts_against_limit = true;
};

// Why no answer could be made: the HTTP status to give (502, 504) and a description.
struct AnswerFailure {
    int status = 502;
    std::string message;
};

using AnswerOutcome = std::variant<ChatAnswer, AnswerFailure>;

// What `df` is in the program that runs an answer's code: a pandas DataFrame in its memory, or a
// Dask DataFrame computed on a cluster, which needs code of its own (no whole-table `.compute()`).
enum class TableKind { pandas, dask };

// Where answers come from: the built-in offline assistant or a configured model.
class AnswerSource {
public:
    virtual ~AnswerSource() = default;
    // Called from several request threads at once.
    virtual AnswerOutcome answer(const std::string& message, TableKind table) = 0;
};

} // namespace vellora::service
