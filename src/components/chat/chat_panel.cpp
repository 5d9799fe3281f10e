#include "components/chat/chat_panel.h"

namespace vellora {

framework::Node ChatPanel::render() { return framework::Node(); }

} // namespace vellora
