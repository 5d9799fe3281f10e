#pragma once

#include "chat_answer.h"
#include "offline_table_request.h"

#include <string>

namespace vellora::service::offline {

// The pandas code that makes `request`'s change to `df`, or that answers it in `result` and with a
// matplotlib figure, leaving `df` as it is. Code that changes the table also leaves in `result` how
// many rows, columns or cells changed, in `language`. Names and values from the message reach it
// only as Python literals. For a Dask table the code keeps `df` lazy and computes only aggregates.
std::string code_for(const TableRequest& request, Language language, TableKind table = TableKind::pandas);

} // namespace vellora::service::offline
