#pragma once

#include "chat_answer.h"

namespace vellora::service {

// The assistant used when no model is configured. It understands a fixed set of common requests,
// in English and in Chinese, and writes pandas code for them. Changes to the table:
//   drop empty rows; drop the rows with a missing value (anywhere or in one column); drop
//   duplicate rows; sort by a column (ascending or descending); keep the rows where a column
//   compares to a value (=, !=, >, >=, <, <=, contains; "empty" meaning missing); keep or remove
//   columns; rename a column; fill missing values (everywhere or in one column); group by a column
//   and sum, average or count another (or count the rows per group). Each says, in `result`, how
//   many rows, columns or cells it changed.
// Answers, left in `result` with the table as it was: the row count; a column's sum, mean,
// median, minimum or maximum; counts of a column's values; a share of the rows meeting a condition
// or of one column's total in another's; a description of every column.
// Charts (matplotlib): bars of a column by group (sum, mean or count), a histogram, a line of one
// column over another, a scatter of two columns.
// Column names are written as in the table; a name with spaces goes in quotes. Anything else gets
// a plain answer, without code, that lists what it can do, in the language of the request; that
// answer does not count against the daily limit.
class OfflineAssistant final : public AnswerSource {
public:
    AnswerOutcome answer(const std::string& message, TableKind table) override;
};

} // namespace vellora::service
