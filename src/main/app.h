#pragma once

#include "framework/component.h"

namespace vellora {

// The root component: the embedded stylesheet, then the root container holding the main layout.
// Once mounted it starts the settings' start-up load, once; until that has finished every view
// shows the defaults, and the saved settings count as pending from the moment the root exists.
class App : public framework::Component {
public:
    App();
    framework::Node render() override;
    void on_mounted() override;
};

} // namespace vellora
