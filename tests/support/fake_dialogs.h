/*
 * Lets code that opens file pickers and yes/no boxes run without a person at the screen. A test
 * first queues its replies, then runs that code; every request is logged in requests and handed
 * the oldest reply of the matching queue. Open and save dialogs draw on one shared path queue, so
 * paths must be queued in the order the dialogs will appear, while questions have a queue of their
 * own.
 */
#pragma once

#include "platform/native_dialogs.h"

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellora::testing_support {

// Native dialogs answered by the test: each request is recorded and answered from a queue of
// prepared answers (on the next turn of the executor, as a real dialog would).
class FakeDialogs final : public platform::NativeDialogs {
public:
    struct Request {
        std::string kind; // "open", "save" or "question"
        std::vector<platform::FileFilter> filters;
        std::string proposed_name;
        std::string title;
        std::string text;
    };

    // An empty optional is a reply like any other and is delivered as such; a queue with nothing
    // in it throws instead.
    void answer_path(std::optional<std::filesystem::path> path) { paths_.push_back(std::move(path)); }
    void answer(platform::Answer answer) { answers_.push_back(answer); }

    void choose_file_to_open(std::vector<platform::FileFilter> filters, PathAnswer done) override
    {
        // Logged before the reply is fetched, so the request can still be inspected when
        // next_path() throws.
        requests.push_back({"open", std::move(filters), {}, {}, {}});
        done(next_path());
    }
    void choose_save_destination(
        std::vector<platform::FileFilter> filters, std::string proposed_name, PathAnswer done) override
    {
        requests.push_back({"save", std::move(filters), std::move(proposed_name), {}, {}});
        done(next_path());
    }
    void ask_yes_no(std::string title, std::string text, std::function<void(platform::Answer)> done) override
    {
        requests.push_back({"question", {}, {}, std::move(title), std::move(text)});
        if (answers_.empty())
            throw std::logic_error("the test prepared no answer for a question");
        const auto answer = answers_.front();
        // Removed before done runs, so a callback that asks a further question gets the next
        // answer, not this one again.
        answers_.pop_front();
        done(answer);
    }

    std::vector<Request> requests;

private:
    std::optional<std::filesystem::path> next_path()
    {
        if (paths_.empty())
            throw std::logic_error("the test prepared no answer for a file dialog");
        auto path = std::move(paths_.front());
        paths_.pop_front();
        return path;
    }

    std::deque<std::optional<std::filesystem::path>> paths_;
    std::deque<platform::Answer> answers_;
};

} // namespace vellora::testing_support
