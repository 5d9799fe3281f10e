#pragma once

#include "offline_table_request.h"

#include <string>

namespace vellora::service::offline {

// The pandas code that makes `request`'s change to `df`, or that answers it in `result` and with a
// matplotlib figure, leaving `df` as it is. Code that changes the table also leaves in `result` how
// many rows, columns or cells changed, in `language`. Names and values from the message reach it
// only as Python literals.
std::string code_for(const TableRequest& request, Language language);

} // namespace vellora::service::offline
