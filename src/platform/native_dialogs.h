#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellora::platform {

// One entry of a file dialog's type filter: "Excel" → {"xlsx"}.
struct FileFilter {
    std::string label;
    std::vector<std::string> extensions;
};

enum class Answer { Yes, No, Dismissed };

// The system's file dialogs and message box. Every call returns at once; the answer comes later,
// exactly once, on the main thread, through `done` — the interface never waits on a dialog.
class NativeDialogs {
public:
    using PathAnswer = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~NativeDialogs() = default;

    // One existing file, or nothing when the user cancels.
    virtual void choose_file_to_open(std::vector<FileFilter> filters, PathAnswer done) = 0;

    // A destination to write, `proposed_name` filled in; asks before replacing an existing file.
    virtual void choose_save_destination(
        std::vector<FileFilter> filters, std::string proposed_name, PathAnswer done) = 0;

    // A Yes/No question with the system's own button labels.
    virtual void ask_yes_no(std::string title, std::string text, std::function<void(Answer)> done) = 0;
};

} // namespace vellora::platform
