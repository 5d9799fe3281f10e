#pragma once

#include "platform/native_dialogs.h"

// The toolkit's own forward declaration, spelled as its headers spell it.
typedef struct _GtkWindow GtkWindow; // NOLINT(modernize-use-using, bugprone-reserved-identifier)

namespace vellora::platform {

// GtkFileChooserNative for files (the desktop portal's dialog where there is one) and a
// GtkMessageDialog for questions, all shown without a nested main loop.
class GtkDialogs final : public NativeDialogs {
public:
    // File dialogs belong to `parent` (which may be null); questions belong to no window.
    explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

    void choose_file_to_open(std::vector<FileFilter> filters, PathAnswer done) override;
    void choose_save_destination(std::vector<FileFilter> filters, std::string proposed_name, PathAnswer done) override;
    void ask_yes_no(std::string title, std::string text, std::function<void(Answer)> done) override;

private:
    GtkWindow* parent_;
};

} // namespace vellora::platform
