#pragma once

#include "chat_answer.h"
#include "offline_table_request.h"

#include <string>

namespace vellora::service::offline {

// What the offline assistant says about a request it understood, in both languages: the
// explanation shown above the code, and the reply's titles and summaries.
struct AnswerTexts {
    std::string explanation_en;
    std::string explanation_zh;
    std::string title_en;
    std::string title_zh;
    std::string summary_en;
    std::string summary_zh;
};

AnswerTexts texts_for(const TableRequest& request);

// The answer, without code, to a message the assistant does not understand: what it can do.
ChatAnswer what_i_understand(Language language);

} // namespace vellora::service::offline
