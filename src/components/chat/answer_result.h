#pragma once

#include "framework/node.h"
#include "python_engine/run_answer.h"

namespace vellora {

// The value a reply's code left in `result`, under the reply's summary: a number large and
// written for reading, a text as it is, a table compact with "… N more rows / columns" under it.
framework::Node answer_result(const AnswerValue& value);

} // namespace vellora
