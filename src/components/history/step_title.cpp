/*
 * Prepends a title to a step's code as a single comment line.
 */
#include "components/history/step_title.h"

namespace vellora {

std::string code_with_title(const std::string& code, const std::optional<std::string>& title)
{
    if (!title)
        return code;
    std::string line;
    // A line break left in the title would end the comment and turn the rest into code.
    for (const char c : *title)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    // An empty title or one of spaces and line breaks counts as none.
    if (line.find_first_not_of(' ') == std::string::npos)
        return code;
    return "# " + line + "\n" + code;
}

} // namespace vellora
