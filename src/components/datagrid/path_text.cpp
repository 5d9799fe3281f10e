/*
 * Converts the path's native bytes, not a re-encoded form, into valid UTF-8 text.
 */
#include "components/datagrid/path_text.h"

#include "framework/utf8.h"

namespace vellora {

std::string path_text(const std::filesystem::path& path)
{
    return framework::with_replacement_characters(path.native());
}

} // namespace vellora
