#pragma once

#include "framework/signal.h"
#include "records/records.h"

#include <string>

namespace vellora {

// The three process-wide reactive values through which the panes meet. Each is created with its
// initial value on first use and lives until the process ends. Main thread only.

// The settings and account record (default record until the start-up load replaces it).
framework::Signal<AppSettings>& shared_settings();

// The interface language code: "en" at start; only "zh" selects Chinese.
framework::Signal<std::string>& current_language();

// The table the grid shows (empty at start). Writers replace it whole.
framework::Signal<DataPreview>& shared_preview();

// True from the moment the root component exists until the start-up load has put the saved
// settings in place; false in a process without a root component. Work that must see the saved
// language (the script library naming its samples) waits until it is false.
framework::Signal<bool>& saved_settings_pending();

} // namespace vellora
