#pragma once

#include "framework/component.h"

#include <optional>
#include <string>
#include <utility>

namespace vellora {

// Keeps the engine's cluster in step with the saved settings: where large tables are computed and
// which files open there, handed to the engine whenever they change (the start-up load among
// them). Shows nothing. Leaving the program stops the cluster the engine started on this computer.
class ClusterPlacement : public framework::Component {
public:
    ~ClusterPlacement() override;
    framework::Node render() override;

private:
    std::optional<std::pair<std::string, bool>> applied_;
};

} // namespace vellora
