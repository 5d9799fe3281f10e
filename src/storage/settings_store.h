#pragma once

#include "framework/task.h"
#include "records/records.h"

#include <chrono>
#include <filesystem>

namespace vellora::storage {

// The folder that holds settings.json: the user's local application-data folder joined with
// "Vellora-AI", or "./Vellora-AI" when the platform cannot name that folder. Computed anew on
// every call.
std::filesystem::path settings_folder();

// Reads settings.json and the secret store. Never fails: a missing, unreadable or rejected file
// gives the default record. The credential and the API keys come from the secret store when it
// holds them, else from the file (older files hold them in plain). Creates and writes nothing.
framework::Task<AppSettings> load_settings();

// Saves `settings` (a copy: later changes to the shared state do not reach this save). The
// credential and the API keys go to the secret store, an empty credential removes the stored one,
// and the file always holds them blank, also when the secret store cannot be used (they then live
// on in memory only). Never fails: a save that cannot write leaves the previous file whole.
// When saves overlap, the file and the secret store end with the one that was started last.
framework::Task<void> save_settings(AppSettings settings);

// Waits until every save started so far has finished, at most `bound`; false when one is still
// under way then. The program calls it when its window has closed: a sign-out saved just before
// must not be cut off half-way and leave the credential in the secret store.
bool wait_for_saves(std::chrono::milliseconds bound);

// Reads settings.json, then at once replaces the shared settings state with its record, sets the
// current interface language to its language and clears the saved-settings-pending mark; only then
// asks the secret store, whose answer (which may wait on a keyring's unlock prompt) brings the
// credential and the API keys in later, unless a sign-in or sign-out has changed them meanwhile.
// Until the store has answered, saves store a credential or keys but remove none. The root
// component runs it once, on its first render.
framework::Task<void> start_up_load();

} // namespace vellora::storage
