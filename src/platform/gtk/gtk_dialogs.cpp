/*
 * Shows file choosers and yes/no questions without waiting for the user; the answer arrives later
 * through a callback. Each request puts its callback in a small heap object and hands that to the
 * dialog's response handler. The handler takes the object back, disposes of the dialog and then
 * runs the callback.
 */
#include "platform/gtk/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <memory>

namespace vellora::platform {

namespace {

// An empty list adds no filter, so the chooser does not narrow what it lists.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters)
{
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.label.c_str());
        for (const auto& extension : filter.extensions) {
            // Both cases: "DATA.CSV" is as much a CSV file as "data.csv".
            std::string pattern = "*.";
            // For "csv" the pattern becomes "*.[cC][sS][vV]".
            for (char c : extension)
                pattern += std::string("[") + static_cast<char>(g_ascii_tolower(c)) +
                    static_cast<char>(g_ascii_toupper(c)) + "]";
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter); // takes ownership
    }
}

struct PendingChoice {
    NativeDialogs::PathAnswer done;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    // Takes back the object made in show_file_chooser and frees it on return, so this handler may
    // run only once per dialog.
    std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The name is null when the choice has no local path; `chosen` then stays empty, just as
        // after a cancel.
        if (gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(filename);
            g_free(filename);
        }
    }
    // Drops the reference that gtk_file_chooser_native_new returned, before the callback runs.
    g_object_unref(dialog);
    pending->done(std::move(chosen));
}

struct PendingQuestion {
    std::function<void(Answer)> done;
};

void on_question_response(GtkDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<PendingQuestion> pending(static_cast<PendingQuestion*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Closing the dialog's window sends GTK_RESPONSE_DELETE_EVENT, which is neither yes nor no and
    // so becomes Dismissed.
    const Answer answer = response == GTK_RESPONSE_YES ? Answer::Yes
        : response == GTK_RESPONSE_NO
        ? Answer::No
        : Answer::Dismissed;
    pending->done(answer);
}

void show_file_chooser(
    GtkFileChooserNative* chooser, const std::vector<FileFilter>& filters, NativeDialogs::PathAnswer done)
{
    add_filters(GTK_FILE_CHOOSER(chooser), filters);
    // The handler owns the new object from here on; `done` must live on the heap because this
    // function returns before the user answers.
    g_signal_connect(chooser, "response", G_CALLBACK(on_file_response), new PendingChoice{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace

void GtkDialogs::choose_file_to_open(std::vector<FileFilter> filters, PathAnswer done)
{
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, parent_, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    show_file_chooser(chooser, filters, std::move(done));
}

void GtkDialogs::choose_save_destination(std::vector<FileFilter> filters, std::string proposed_name, PathAnswer done)
{
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    // GTK replaces an existing file silently unless told to ask first.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    // Only a suggestion the user can edit; no such file need exist.
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), proposed_name.c_str());
    show_file_chooser(chooser, filters, std::move(done));
}

// The text is passed as the argument of "%s", so a percent sign in it is shown and not read as a
// format.
void GtkDialogs::ask_yes_no(std::string title, std::string text, std::function<void(Answer)> done)
{
    // The question belongs to no window and carries no severity icon.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_YES_NO, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), new PendingQuestion{std::move(done)});
    gtk_widget_show(dialog);
}

} // namespace vellora::platform
