#include "main/app.h"

#include "embedded_stylesheet.h"
#include "layout/main_layout.h"
#include "storage/settings_store.h"

namespace vellora {

using framework::component;
using framework::el;

framework::Node App::render()
{
    return framework::fragment(el("style").text(framework::Str(embedded_stylesheet)), el("div").child(component<MainLayout>()));
}

void App::on_mounted() { spawn(storage::start_up_load()); }

} // namespace vellora
