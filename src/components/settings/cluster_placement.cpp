#include "components/settings/cluster_placement.h"

#include "app_state/shared_state.h"
#include "python_engine/cluster_calls.h"

namespace vellora {

ClusterPlacement::~ClusterPlacement() { blocking::stop_cluster(); }

framework::Node ClusterPlacement::render()
{
    const AppSettings& settings = shared_settings().get();
    std::pair<std::string, bool> wanted{settings.dask_cluster, settings.open_on_cluster == OpenOnCluster::always};
    // The engine starts with the default (this computer, files by size): nothing to hand over for
    // it until the settings say otherwise.
    const bool default_placement = wanted.first.empty() && !wanted.second;
    if (applied_ != wanted && !(default_placement && !applied_)) {
        applied_ = wanted;
        spawn([](std::string address, bool every_file) -> framework::Task<void> {
            auto configuring = configure_cluster(std::move(address), every_file);
            co_await std::move(configuring);
        }(wanted.first, wanted.second));
    }
    return framework::Node();
}

} // namespace vellora
