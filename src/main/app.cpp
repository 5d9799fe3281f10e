#include "main/app.h"

#include "app_state/shared_state.h"
#include "embedded_stylesheet.h"
#include "layout/main_layout.h"
#include "storage/settings_store.h"

namespace vellora {

using framework::component;
using framework::el;

// Set before the layout and its panes exist, so they know the saved settings are on their way.
App::App() { saved_settings_pending().set(true); }

framework::Node App::render()
{
    return framework::fragment(
        el("style").text(framework::Str(embedded_stylesheet)), el("div").child(component<MainLayout>()));
}

void App::on_mounted() { spawn(storage::start_up_load()); }

} // namespace vellora
