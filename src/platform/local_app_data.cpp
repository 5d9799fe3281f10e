/*
 * Keeps the installed lookup in one atomic pointer; it takes no ownership, so a replaced object is
 * not deleted.
 */
#include "platform/local_app_data.h"

#include <atomic>

namespace vellora::platform {

namespace {
std::atomic<LocalAppDataFolder*> installed_folder{nullptr};
}

LocalAppDataFolder* local_app_data_folder() { return installed_folder.load(); }

void set_local_app_data_folder(LocalAppDataFolder* folder) { installed_folder.store(folder); }

} // namespace vellora::platform
