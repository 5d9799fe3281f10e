#include "framework/component.h"
#include "framework/ui_runtime.h"
#include "main/app.h"
#include "main/logging.h"
#include "platform/gtk/desktop_window.h"
#include "platform/gtk/glib_executor.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/pixbuf_svg_rasterizer.h"
#include "platform/gtk/scripted_dialogs.h"
#include "platform/linux/libsecret_store.h"
#include "platform/linux/xdg_config_folder.h"
#include "platform/native_dialogs.h"
#include "platform/svg_rasterizer.h"
#include "platform/window_shell.h"
#include "storage/settings_store.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace {

// WebKitWebDriver may drive the program only when the environment says so explicitly.
vellora::platform::Automation automation_from_environment()
{
    const char* value = std::getenv("VELLORA_AUTOMATION");
    return value && std::string_view(value) == "1"
        ? vellora::platform::Automation::Allowed
        : vellora::platform::Automation::Refused;
}

// Under automation only, end-to-end tests may answer dialogs from a queue file instead of the
// real dialogs.
std::optional<std::filesystem::path> dialog_queue_from_environment(vellora::platform::Automation automation)
{
    const char* queue = std::getenv("VELLORA_TEST_DIALOG_QUEUE");
    if (automation != vellora::platform::Automation::Allowed || !queue || !*queue)
        return std::nullopt;
    return std::filesystem::path(queue);
}

} // namespace

// The program takes no command-line arguments: GTK is not given any either.
int main()
{
    vellora::set_up_logging();
    gtk_init(nullptr, nullptr);

    vellora::platform::GlibExecutor executor;
    vellora::framework::set_main_executor(&executor);
    vellora::platform::set_local_app_data_folder(&vellora::platform::xdg_config_folder());
    vellora::platform::set_secret_store(&vellora::platform::libsecret_store());

    const auto automation = automation_from_environment();
    const vellora::platform::WindowDescription description{"Vellora-AI", 1200, 800, true};
    vellora::platform::DesktopWindow window(description, automation);

    vellora::platform::GtkDialogs native_dialogs(GTK_WINDOW(window.window()));
    std::optional<vellora::platform::ScriptedDialogs> scripted_dialogs;
    if (const auto queue = dialog_queue_from_environment(automation))
        scripted_dialogs.emplace(native_dialogs, *queue);
    vellora::platform::NativeDialogs& dialogs =
        scripted_dialogs ? static_cast<vellora::platform::NativeDialogs&>(*scripted_dialogs) : native_dialogs;

    vellora::platform::PixbufSvgRasterizer svg_rasterizer;

    vellora::framework::UiRuntime runtime(window);
    runtime.provide<vellora::platform::WindowShell>(window);
    runtime.provide<vellora::platform::NativeDialogs>(dialogs);
    runtime.provide<vellora::platform::SvgRasterizer>(svg_rasterizer);
    runtime.mount(vellora::framework::component<vellora::App>());

    window.show();
    gtk_main();
    // A save still under way (a sign-out's removal from the keyring, say) finishes first; the
    // secret store bounds each of its calls, so this does not wait for long.
    vellora::storage::wait_for_saves(std::chrono::seconds(15));
    return 0;
}
