#include "components/settings/settings_modal.h"

namespace vellora {

framework::Node SettingsModal::render() { return framework::Node(); }

} // namespace vellora
