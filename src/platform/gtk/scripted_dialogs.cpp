/*
 * Answers dialog requests from a text file, one line per request, and forwards them to the real
 * dialogs when the file yields no line. Each request is first recorded, then matched with the next
 * line, whose answer is scheduled on the main loop. The file is reopened each time, so lines added
 * while the program runs are seen.
 */
#include "platform/gtk/scripted_dialogs.h"

#include <glib.h>

#include <fstream>
#include <sstream>

namespace vellora::platform {

namespace {
// Answers go out from the main loop, as a real dialog's would.
template <class Answer>
void answer_later(std::function<void(Answer)> done, Answer answer)
{
    // On the heap because it must outlast this call; the destroy callback passed below deletes it.
    auto* pending = new std::function<void()>(
        [done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// "path /tmp/a.csv" gives "/tmp/a.csv", the prefix being 5 characters long; a line without it,
// such as "cancel", gives nothing.
std::optional<std::filesystem::path> path_answer(const std::string& line)
{
    if (line.rfind("path ", 0) == 0)
        return std::filesystem::path(line.substr(5));
    return std::nullopt;
}

// A filter labelled "Tables" with csv and tsv becomes "Tables: csv tsv;".
std::string describe(const std::vector<FileFilter>& filters)
{
    std::string text;
    for (const auto& filter : filters) {
        text += filter.label + ":";
        for (const auto& extension : filter.extensions)
            text += " " + extension;
        text += ";";
    }
    return text;
}
} // namespace

std::optional<std::string> ScriptedDialogs::next_answer()
{
    std::ifstream in(queue_);
    if (!in)
        return std::nullopt;
    std::string first;
    // An empty first line counts as no answer and stays in the file.
    if (!std::getline(in, first) || first.empty())
        return std::nullopt;
    // Keeps what follows the line just read: a file with "yes" and then "cancel" is left with
    // "cancel" alone.
    std::stringstream rest;
    rest << in.rdbuf();
    in.close();
    std::ofstream(queue_, std::ios::trunc) << rest.str();
    return first;
}

void ScriptedDialogs::record(const std::string& request)
{
    // Appends, so earlier requests stay; a queue named "answers" gets "answers.requests" beside
    // it.
    std::ofstream(queue_.string() + ".requests", std::ios::app) << request << '\n';
}

void ScriptedDialogs::choose_file_to_open(std::vector<FileFilter> filters, PathAnswer done)
{
    // Recorded before the queue is read, so requests that reach the real dialog are listed too.
    record("open " + describe(filters));
    if (const auto line = next_answer())
        return answer_later(std::move(done), path_answer(*line));
    real_.choose_file_to_open(std::move(filters), std::move(done));
}

void ScriptedDialogs::choose_save_destination(
    std::vector<FileFilter> filters, std::string proposed_name, PathAnswer done)
{
    record("save " + describe(filters) + " " + proposed_name);
    if (const auto line = next_answer())
        return answer_later(std::move(done), path_answer(*line));
    real_.choose_save_destination(std::move(filters), std::move(proposed_name), std::move(done));
}

void ScriptedDialogs::ask_yes_no(std::string title, std::string text, std::function<void(Answer)> done)
{
    record("question " + title + " | " + text);
    // A line other than "yes" or "no" means Dismissed, even a "path" line.
    if (const auto line = next_answer())
        return answer_later(std::move(done),
            *line == "yes"      ? Answer::Yes
                : *line == "no" ? Answer::No
                                : Answer::Dismissed);
    real_.ask_yes_no(std::move(title), std::move(text), std::move(done));
}

} // namespace vellora::platform
