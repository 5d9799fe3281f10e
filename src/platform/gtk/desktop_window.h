#pragma once

#include "framework/page_transport.h"
#include "platform/window_shell.h"

#include <string>

// The toolkit's own forward declarations, spelled as its headers spell them.
// NOLINTBEGIN(modernize-use-using, bugprone-reserved-identifier)
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
// NOLINTEND(modernize-use-using, bugprone-reserved-identifier)

namespace vellora::platform {

struct WindowDescription {
    std::string title;
    int width = 0;
    int height = 0;
    bool resizable = true;
};

enum class Automation { Refused, Allowed };

// The program's one window: a GTK window filled by a WebKit web view whose page runs the UI
// runtime's script. It carries the runtime's messages both ways, suppresses the context menu
// (in the page and in the view itself, so it holds even if page scripts fail) and ends the main
// loop when closed. With automation allowed, WebKitWebDriver can drive this very view.
class DesktopWindow final : public framework::PageTransport, public WindowShell {
public:
    DesktopWindow(const WindowDescription& description, Automation automation);
    ~DesktopWindow() override;
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    void show();

    void send_to_page(std::string message) override;
    void set_receiver(Receiver receiver) override { receiver_ = std::move(receiver); }

    void start_window_move() override;
    bool is_full_screen() const override { return full_screen_; }

    GtkWidget* window() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }

private:
    struct Press {
        unsigned button = 0;
        double x_root = 0;
        double y_root = 0;
        unsigned time = 0;
        bool valid = false;
    };

    static void on_script_message(WebKitUserContentManager*, void* result, DesktopWindow* self);
    static int on_button_press(GtkWidget*, void* event, DesktopWindow* self);
    static int on_window_state(GtkWidget*, void* event, DesktopWindow* self);
    static int on_context_menu(WebKitWebView*, void*, void*, void*, DesktopWindow* self);
    static void on_automation_started(WebKitWebContext*, void* session, DesktopWindow* self);
    static WebKitWebView* on_automation_create_view(void* session, DesktopWindow* self);

    GtkWidget* window_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    Receiver receiver_;
    Press last_press_;
    bool full_screen_ = false;
};

} // namespace vellora::platform
