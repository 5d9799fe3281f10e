#pragma once

#include "platform/native_dialogs.h"

#include <filesystem>

namespace vellora::platform {

// For end-to-end tests only (installed by the program only under automation, and only when a
// queue file is named): each dialog first looks at the queue file and, when it holds a line,
// takes that line as the user's answer instead of showing the real dialog:
//   path /some/file.csv   — the chosen file (open or save)
//   cancel                — the dialog was cancelled
//   yes / no              — the answer to a question
// With the file missing or empty, the real dialog shows as usual.
class ScriptedDialogs final : public NativeDialogs {
public:
    ScriptedDialogs(NativeDialogs& real, std::filesystem::path queue) : real_(real), queue_(std::move(queue)) {}

    void choose_file_to_open(std::vector<FileFilter> filters, PathAnswer done) override;
    void choose_save_destination(std::vector<FileFilter> filters, std::string proposed_name, PathAnswer done) override;
    void ask_yes_no(std::string title, std::string text, std::function<void(Answer)> done) override;

private:
    // The first line of the queue, removed from it; nothing when the queue is empty.
    std::optional<std::string> next_answer();
    // Writes where the last request came from and what it asked, for the test to read.
    void record(const std::string& request);

    NativeDialogs& real_;
    std::filesystem::path queue_;
};

} // namespace vellora::platform
