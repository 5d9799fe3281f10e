#pragma once

// The engine's Dask cluster, which computes tables too large for this program: where it is, and
// whether it answers.
#include "framework/task.h"

#include <cstdint>
#include <string>

namespace vellora {

// What a cluster said when asked: whether it answers, at which address, with how many workers and
// how much memory between them; why not, when it does not.
struct ClusterStatus {
    bool answers = false;
    std::string address;
    std::uint32_t workers = 0;
    std::uint64_t memory = 0;
    std::string error;
    bool operator==(const ClusterStatus&) const = default;
};

namespace blocking {

// Computes large tables on the cluster at `address` from now on (empty: one on this computer,
// started when first needed), opens every text file there when `every_file`, and words the
// cluster's messages in `language` ("en" or "zh"). Answers why not, for an address that is not
// one (empty when taken).
std::string configure_cluster(const std::string& address, bool every_file, const std::string& language);

// Asks the cluster at `address` (empty: the one in use, starting it on this computer if need be).
ClusterStatus cluster_status(const std::string& address);

// Stops the cluster the engine started on this computer, if any; starts nothing.
void stop_cluster();

} // namespace blocking

framework::Task<std::string> configure_cluster(std::string address, bool every_file, std::string language);
framework::Task<ClusterStatus> cluster_status(std::string address);

} // namespace vellora
