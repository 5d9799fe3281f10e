#include "main/app.h"

#include "embedded_stylesheet.h"
#include "layout/main_layout.h"

namespace vellora {

using framework::component;
using framework::el;

framework::Node App::render()
{
    return framework::fragment(el("style").text(framework::Str(embedded_stylesheet)), el("div").child(component<MainLayout>()));
}

} // namespace vellora
