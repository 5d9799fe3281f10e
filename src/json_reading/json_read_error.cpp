#include "json_reading/json_read_error.h"

namespace vellora {

std::string JsonReadError::description() const
{
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

} // namespace vellora
