#pragma once

#include "framework/component.h"

#include <optional>
#include <string>

namespace vellora {

// Keeps the engine's cluster in step with the saved settings: where large tables are computed,
// which files open there and the language of the cluster's messages, handed to the engine
// whenever they change (the start-up load among them). Shows nothing. Leaving the program stops
// the cluster the engine started on this computer.
class ClusterPlacement : public framework::Component {
public:
    ~ClusterPlacement() override;
    framework::Node render() override;

private:
    struct Placement {
        std::string address;
        bool every_file = false;
        std::string language;
        bool operator==(const Placement&) const = default;
    };
    std::optional<Placement> applied_;
};

} // namespace vellora
