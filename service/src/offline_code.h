#pragma once

#include "offline_table_request.h"

#include <string>

namespace vellora::service::offline {

// The pandas code that makes `request`'s change to `df`. Names and values from the message reach
// it only as Python literals.
std::string code_for(const TableRequest& request);

} // namespace vellora::service::offline
