#pragma once

#include "components/settings/sign_in_task.h"
#include "framework/component.h"

namespace vellora {

// The e-mail sign-in form the settings dialog shows while no one is signed in: the address
// field, the button that starts a sign-in, and the line that tells how it goes. Typing writes
// `email` into the shared settings (unsaved); the field itself starts empty each time the form
// appears, while the button always sends the `email` the settings hold.
class SignInForm : public framework::ComponentWithProps<SignInHandles> {
public:
    framework::Node render() override;
};

} // namespace vellora
