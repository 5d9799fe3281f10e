// The yardstick for start-up: a bare WebKitGTK window of the program's size that loads one static
// page with the program's stylesheet and a block like its first screen (header, three panes, the
// blue buttons), with no framework, no page script and no round trip. bench/user_timings.sh starts
// it the same way as the program and polls the screen for the same blue. With the argument
// "--emoji" the block also carries the first screen's emoji (📊 ⚡ 📁 🗑), to see what the colour
// emoji font costs.
#include "embedded_stylesheet.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

int main(int argc, char** argv)
{
    const bool emoji = argc > 1 && std::string(argv[1]) == "--emoji";
    const auto icon = [emoji](const char* glyph, const char* size) {
        return emoji ? std::string("<span class=\"") + size + "\">" + glyph + "</span> " : std::string();
    };
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare page");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);

    const std::string button =
        "inline-flex items-center justify-center rounded-md text-sm font-medium h-9 px-4 py-2 "
        "bg-blue-600 text-white shadow";
    const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>" +
        std::string(vellora::embedded_stylesheet) +
        "</style></head><body><div class=\"flex flex-col h-screen bg-slate-50\">"
        "<header class=\"h-14 border-b bg-white flex items-center justify-between px-4\">"
        "<span class=\"font-bold text-lg\">Vellora-AI</span><span class=\"text-sm\">Sign in</span></header>"
        "<main class=\"flex flex-1\">"
        "<aside class=\"w-64 border-r bg-white p-4\"><div class=\"font-semibold mb-2\">" +
        icon("⚡", "text-lg") +
        "Scripts</div>"
        "<input class=\"border rounded px-2 h-9 w-full\" placeholder=\"Search scripts...\"></aside>"
        "<section class=\"flex-1 p-4\"><div class=\"flex gap-2\"><button class=\"" +
        button + "\">Open File</button><button class=\"" + button +
        "\">Export</button></div><p class=\"text-slate-500 mt-8 text-center\">" + icon("📊", "text-lg") +
        icon("📁", "text-4xl") + icon("🗑", "text-sm") +
        "No data loaded</p></section>"
        "<aside class=\"w-80 border-l bg-white p-4 flex flex-col\"><div class=\"font-semibold\">AI "
        "Assistant</div>"
        "<div class=\"flex-1\"></div><div class=\"flex gap-2\"><input class=\"border rounded px-2 h-9 "
        "flex-1\" "
        "placeholder=\"Describe what to do...\"><button class=\"" +
        button +
        "\">Run</button></div></aside>"
        "</main></div></body></html>";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
