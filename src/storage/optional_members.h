#pragma once

#include <string_view>

namespace vellora::storage {

// The settings file's members written only when they differ from the default.

// When code from the chat runs. Older files lack it, and a file
// holds it only when the code waits for review, with this value; a file of the default choice
// (at once) is thus the same as an older build writes. On reading, any other value means at once.
inline constexpr const char* kChatCodeRunMember = "chat_code_run";
inline constexpr const char* kChatCodeRunAfterReview = "after_review";

// The Dask cluster large tables are computed on ("tcp://host:8786"); written only when the user
// named one (a table computed on this computer's own cluster is the default).
inline constexpr const char* kDaskClusterMember = "dask_cluster";

// Which files open on the cluster; written only as "always" (the default: those larger than the
// threshold).
inline constexpr const char* kOpenOnClusterMember = "open_on_cluster";
inline constexpr const char* kOpenOnClusterAlways = "always";

} // namespace vellora::storage
