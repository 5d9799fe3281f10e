/*
 * Hosts the interface in a WebKit view inside a GTK window and carries messages both ways. The
 * constructor sets up the message channel and adds the scripts before it loads an empty page,
 * since they are injected during a load. The page's runtime then posts strings that
 * on_script_message passes to receiver_, and send_to_page calls that runtime's receive. The GTK
 * handlers keep the last mouse press, which start_window_move needs, and the full-screen state.
 */
#include "platform/gtk/desktop_window.h"

#include "framework/page_runtime_script.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vellora::platform {

namespace {

// The same name is spelled out in the signal detail "script-message-received::vellora" and in
// kRuntimeStart; the three have to change together.
constexpr const char* kMessageChannel = "vellora";

// Runs before anything else of ours: even if the runtime script failed, no context menu opens.
constexpr const char* kContextMenuGuard =
    "document.addEventListener('contextmenu', function (event) { event.preventDefault(); }, true);";

// Starts the page runtime in the document body and connects it to the message channel.
constexpr const char* kRuntimeStart =
    "window.__velloraRuntime = VelloraRuntime.create(document.body, function (message) {"
    "  window.webkit.messageHandlers.vellora.postMessage(message);"
    "});";

constexpr const char* kEmptyPage = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>";

void add_script(WebKitUserContentManager* content, const char* source)
{
    // Injected at document end because kRuntimeStart needs document.body to exist.
    WebKitUserScript* script = webkit_user_script_new(
        source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace

DesktopWindow::DesktopWindow(const WindowDescription& description, Automation automation)
{
    const bool automated = automation == Automation::Allowed;
    context_ = webkit_web_context_new();
    if (automated) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(&DesktopWindow::on_automation_started), this);
    }

    content_ = webkit_user_content_manager_new();
    // Connected before the channel is registered, so no message can arrive unheard.
    g_signal_connect(content_, "script-message-received::vellora", G_CALLBACK(&DesktopWindow::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content_, kMessageChannel);
    add_script(content_, kContextMenuGuard);
    const std::string runtime(framework::page_runtime_script);
    add_script(content_, runtime.c_str());
    // The start script uses VelloraRuntime, so it has to follow the runtime script that defines
    // it.
    add_script(content_, kRuntimeStart);

    // These properties are set at construction, hence g_object_new. The automation flag is what
    // lets a WebDriver session use this view later.
    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
        content_, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    // Turns the floating reference into one owned here, so web_view_ stays valid after the GTK
    // window is destroyed, until the destructor releases it.
    g_object_ref_sink(web_view_);
    g_signal_connect(web_view_, "context-menu", G_CALLBACK(&DesktopWindow::on_context_menu), this);
    g_signal_connect(web_view_, "button-press-event", G_CALLBACK(&DesktopWindow::on_button_press), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), description.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), description.width, description.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), description.resizable ? TRUE : FALSE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&DesktopWindow::on_window_state), this);
    // Closing the window ends gtk_main, after which the main function waits for pending saves and
    // returns.
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // A page (or an automation session) that closes the view closes the window, ending the program.
    g_signal_connect_swapped(web_view_, "close", G_CALLBACK(gtk_widget_destroy), window_);

    webkit_web_view_load_html(web_view_, kEmptyPage, nullptr);
}

DesktopWindow::~DesktopWindow()
{
    // Other holders may keep the object alive after the unref, so handlers that carry this pointer
    // are disconnected first.
    if (content_) {
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    if (web_view_)
        g_object_unref(web_view_);
    if (context_) {
        g_signal_handlers_disconnect_by_data(context_, this);
        g_object_unref(context_);
    }
}

void DesktopWindow::show() { gtk_widget_show_all(window_); }

void DesktopWindow::send_to_page(std::string message)
{
    std::string script;
    // The wrapper around the message adds 34 characters, so 40 spare ones let the script grow
    // without another allocation.
    script.reserve(message.size() + 40);
    // The message goes in unquoted, so it has to be a JavaScript expression by itself, such as a
    // JSON object.
    script += "window.__velloraRuntime.receive(";
    script += message;
    script += ");";
    webkit_web_view_evaluate_javascript(
        web_view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void DesktopWindow::start_window_move()
{
    // The page reports a press a moment after GTK saw it; the move starts from that real press.
    if (!last_press_.valid)
        return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_.button),
        static_cast<gint>(last_press_.x_root), static_cast<gint>(last_press_.y_root), last_press_.time);
    // A press is used up by one move, so a repeated request without a new press does nothing.
    last_press_.valid = false;
}

void DesktopWindow::on_script_message(WebKitUserContentManager*, void* result, DesktopWindow* self)
{
    JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
    // Messages other than strings, and those that come before a receiver is set, are dropped.
    if (!jsc_value_is_string(value) || !self->receiver_)
        return;
    gchar* text = jsc_value_to_string(value);
    self->receiver_(text);
    g_free(text);
}

int DesktopWindow::on_button_press(GtkWidget*, void* event, DesktopWindow* self)
{
    const auto* press = static_cast<GdkEventButton*>(event);
    // GDK reports a double click with an extra GDK_2BUTTON_PRESS event, which is not recorded.
    if (press->type == GDK_BUTTON_PRESS)
        self->last_press_ = Press{press->button, press->x_root, press->y_root, press->time, true};
    return FALSE; // the page still gets the press
}

int DesktopWindow::on_window_state(GtkWidget*, void* event, DesktopWindow* self)
{
    const auto* state = static_cast<GdkEventWindowState*>(event);
    self->full_screen_ = (state->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

// TRUE tells WebKit the signal is handled, so its own menu stays closed even if the page's guard
// script did not run.
int DesktopWindow::on_context_menu(WebKitWebView*, void*, void*, void*, DesktopWindow*) { return TRUE; }

void DesktopWindow::on_automation_started(WebKitWebContext*, void* session, DesktopWindow* self)
{
    auto* automation = static_cast<WebKitAutomationSession*>(session);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Vellora-AI");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(automation, info);
    webkit_application_info_unref(info);
    g_signal_connect(automation, "create-web-view", G_CALLBACK(&DesktopWindow::on_automation_create_view), self);
}

// Gives the session the view already in the window instead of a new one, so WebDriver drives the
// real interface.
WebKitWebView* DesktopWindow::on_automation_create_view(void*, DesktopWindow* self) { return self->web_view_; }

} // namespace vellora::platform
