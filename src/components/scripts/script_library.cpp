#include "components/scripts/script_library.h"

namespace vellora {

framework::Node ScriptLibrary::render() { return framework::Node(); }

} // namespace vellora
