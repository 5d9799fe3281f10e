/*
 * Finds translations by the English text itself, so rewording an English text loses its Chinese
 * entry.
 */
#include "app_state/translation.h"

#include "app_state/shared_state.h"
#include "text/translation_table.h"

namespace vellora {

std::string t(std::string_view english)
{
    if (current_language().get() != "zh")
        return std::string(english);
    return std::string(chinese_text(english).value_or(english));
}

} // namespace vellora
