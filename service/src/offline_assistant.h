#pragma once

#include "chat_answer.h"

namespace vellora::service {

// The assistant used when no model is configured. It understands a fixed set of common requests,
// in English and in Chinese, and writes pandas code for them:
//   drop empty rows; drop duplicate rows; sort by a column (ascending or descending);
//   keep the rows where a column compares to a value (=, !=, >, >=, <, <=, contains);
//   keep or remove columns; rename a column; fill missing values (everywhere or in one column);
//   group by a column and sum, average or count another (or count the rows per group);
//   describe the table; count the rows.
// Column names are written as in the table; a name with spaces goes in quotes. Anything else gets
// a plain answer, without code, that lists what it can do, in the language of the request.
class OfflineAssistant final : public AnswerSource {
public:
    AnswerOutcome answer(const std::string& message) override;
};

} // namespace vellora::service
