#pragma once

#include "framework/component.h"
#include "framework/signal.h"
#include "python_engine/cluster_calls.h"

#include <optional>
#include <string>

namespace vellora {

// The settings dialog's card for tables too large for this program: where they are computed (this
// computer, or a Dask cluster at an address the user writes), which files open there (those
// larger than a quarter of the memory, or every one), and whether the cluster answers and with
// how many workers. Each choice is saved as soon as it is made.
class ComputeCard : public framework::Component {
public:
    framework::Node render() override;
    void on_mounted() override;

private:
    framework::Node status_line();
    void choose_place(const std::string& choice);
    void enter_address(const std::string& address);
    void choose_files(const std::string& choice);
    void check();
    framework::Task<void> check_task(std::string address);
    static framework::Task<void> save_task();

    // Chosen "a Dask cluster" before an address was written.
    framework::Signal<bool> choosing_cluster_{false};
    framework::Signal<bool> checking_{false};
    framework::Signal<std::optional<ClusterStatus>> status_;
};

} // namespace vellora
