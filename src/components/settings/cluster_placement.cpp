#include "components/settings/cluster_placement.h"

#include "app_state/shared_state.h"
#include "python_engine/cluster_calls.h"

namespace vellora {

ClusterPlacement::~ClusterPlacement() { blocking::stop_cluster(); }

framework::Node ClusterPlacement::render()
{
    const AppSettings& settings = shared_settings().get();
    Placement wanted{settings.dask_cluster, settings.open_on_cluster == OpenOnCluster::always, current_language().get()};
    // The engine starts with the default (this computer, files by size, English): nothing to hand
    // over for it until the settings say otherwise, so no interpreter starts for it.
    const bool default_placement = wanted == Placement{{}, false, "en"};
    if (applied_ != wanted && !(default_placement && !applied_)) {
        applied_ = wanted;
        spawn([](Placement placement) -> framework::Task<void> {
            auto configuring =
                configure_cluster(std::move(placement.address), placement.every_file, std::move(placement.language));
            co_await std::move(configuring);
        }(wanted));
    }
    return framework::Node();
}

} // namespace vellora
