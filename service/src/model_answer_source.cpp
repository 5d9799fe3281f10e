/*
 * Asks a chat-completions endpoint for an answer and turns the reply into a ChatAnswer. The system
 * prompt fixes a layout of labelled lines, an explanation and one code block; parsed_answer then
 * takes that layout apart again, so prompt and parser must change together. A request runs once
 * through libcurl, its body is collected up to a size limit, and each way it can fail becomes an
 * AnswerFailure with a status and a text. The code block is found first, so that no label is
 * looked for inside it.
 */
#include "model_answer_source.h"

#include "protocol/code_fence.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace vellora::service {

namespace {

// An answer longer than this is not one the program can use.
constexpr std::size_t kLargestModelAnswer = std::size_t{4} * 1024 * 1024;

struct Received {
    std::string body;
    // Set when collect stops the transfer, so that answer() can tell this case from other write
    // errors.
    bool too_large = false;
};

// libcurl calls this for each piece of the response. Returning a count other than the one offered
// makes it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* received = static_cast<Received*>(user);
    // Tested before appending, so the body never grows beyond the limit; an answer of exactly 4
    // MiB still fits.
    if (received->body.size() + size * count > kLargestModelAnswer) {
        received->too_large = true;
        return 0;
    }
    received->body.append(data, size * count);
    return size * count;
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Empty or blank text has no first character to start from and gives an empty string.
    // Otherwise "  ab \n" has its first character at 2 and its last at 3, so 3 - 2 + 1 = 2
    // characters are kept.
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Whole lines of an answer, as byte offsets: `end` is just past the line's '\n' (or the text's end).
struct LineSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The lines holding the code the desktop runs, from the one with the opening fence to the one
// with the closing fence. The fence lines come along so that taking a label out of the answer can
// never take a fence with it.
std::optional<LineSpan> code_lines(std::string_view text)
{
    const auto block = protocol::find_python_block(text);
    if (!block)
        return std::nullopt;
    // block->begin lies just past the opening fence, so stepping back by the fence's length finds
    // where the fence itself starts.
    const std::size_t opening = block->begin - protocol::python_fence_opening.size();
    // The span is widened to whole lines: back to just after the previous newline and on past the
    // next one. Where there is no such newline, the text's own start or end is used.
    const std::size_t before = text.rfind('\n', opening);
    const std::size_t after = text.find('\n', block->end + protocol::code_fence_closing.size());
    return LineSpan{
        before == std::string_view::npos ? 0 : before + 1, after == std::string_view::npos ? text.size() : after + 1};
}

// Takes `line` into `answer` when it is one of the labelled lines the system prompt asks for
// ("TITLE_EN: ..."); false when it is any other line.
bool took_label(std::string_view line, ChatAnswer& answer)
{
    // Models sometimes dress the labels up as list items or bold text.
    std::string label = trimmed(line);
    // "- **TITLE_EN:** Sort rows" becomes "TITLE_EN:** Sort rows". A line made only of these marks
    // is erased whole and then matches no label.
    label.erase(0, label.find_first_not_of("-*# "));
    // Twelve characters cover the longest name, SUMMARY_EN with 10. Only this copy is put in upper
    // case; the value is cut from `label` and keeps its own case.
    std::string upper = label.substr(0, 12);
    std::transform(
        upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (auto [name, field] : {std::pair{"TITLE_EN", &answer.title_en}, std::pair{"TITLE_ZH", &answer.title_zh},
             std::pair{"SUMMARY_EN", &answer.summary_en}, std::pair{"SUMMARY_ZH", &answer.summary_zh}}) {
        const std::string_view key(name);
        if (!upper.starts_with(key))
            continue;
        std::string rest = label.substr(key.size());
        // Drops bold marks that close before the colon, as in "**TITLE_EN**: Sort rows".
        rest.erase(0, rest.find_first_not_of('*'));
        // A name without a colon after it is ordinary text and stays in the content. Giving up at
        // once is enough, because no name is the start of another.
        if (!rest.starts_with(":") && !rest.starts_with("："))
            return false;
        // The full-width colon takes several bytes in UTF-8, so its length is taken from the
        // literal and not assumed to be 1.
        rest.erase(0, rest.starts_with(":") ? 1 : std::string("：").size());
        rest.erase(0, rest.find_first_not_of("* "));
        std::string value = trimmed(rest);
        // Closing bold marks go one at a time. The value is trimmed again below because "Sort rows
        // **" leaves a space behind.
        while (value.ends_with("*"))
            value.pop_back();
        // The first value wins. A repeated label still returns true, so its line disappears from
        // the content as well.
        if (!field->has_value())
            *field = trimmed(value);
        return true;
    }
    return false;
}

} // namespace

const std::string& ModelAnswerSource::system_prompt()
{
    // Built once, on the first call, and shared from then on. The fences come from the protocol
    // constants that code_lines also relies on, so what the model is asked to write matches what
    // is searched for.
    static const std::string prompt =
        std::string(
            "You help a user work on a table of data in a desktop program. The table is a pandas DataFrame "
            "named `df`; `pd` (pandas) and `np` (numpy) are imported. The program runs the code of your answer "
            "as it is and then shows `df` as the new table; assign `df` only to change the table.\n"
            "To answer a question without changing the table, leave the answer in `result`: a number, a text, "
            "a Series or a small DataFrame, shown under your reply.\n"
            "To draw, use matplotlib (`import matplotlib.pyplot as plt`); no window opens. The figures left open "
            "are shown under your reply, at most 4, so draw one figure per chart and no more than needed.\n"
            "Answer in exactly this layout:\n"
            "TITLE_EN: <a short English title, at most 8 words>\n"
            "TITLE_ZH: <the same title in Simplified Chinese>\n"
            "SUMMARY_EN: <one English sentence saying what the code does to the table>\n"
            "SUMMARY_ZH: <the same sentence in Simplified Chinese>\n"
            "<a short explanation for the user, in the language of the request>\n") +
        protocol::fenced_python("<code that works on df>") + "\nWrite exactly one " +
        std::string(protocol::python_fence_opening) +
        " block. Do not read or write files, use the network, or import "
        "anything beyond pandas, numpy and matplotlib. If the request is not about the table, answer the four lines "
        "and the explanation without a code block.";
    return prompt;
}

const std::string& ModelAnswerSource::dask_system_prompt()
{
    // Starts from the complete pandas prompt and adds the differences after it, so an edit to
    // system_prompt reaches both kinds of table.
    static const std::string prompt = system_prompt() +
        "\nThis time `df` is not a pandas DataFrame but a Dask DataFrame (`dd` is dask.dataframe), larger than the "
        "program's memory and computed on a cluster. Keep changes lazy: filters, new columns, renames, column "
        "choices, dropna, drop_duplicates and sort_values by one column return a new Dask DataFrame to assign to "
        "`df`. Never call .compute() on `df` or on anything as long as it (the program refuses such code); call it "
        "only on aggregates: sums, counts, means, value_counts, group-by results, head(). Before drawing, compute "
        "the aggregate to plot, or a sample of at most 20,000 rows for a scatter or line chart. Use "
        "dd.to_numeric where pandas code would use pd.to_numeric; median is approximate (quantile(0.5)).";
    return prompt;
}

ChatAnswer ModelAnswerSource::parsed_answer(const std::string& text)
{
    // For "TITLE_EN: Sort\r\nDone" the first line fills title_en with "Sort" and leaves the
    // content, which ends up as "Done". Labels the model left out stay unset.
    ChatAnswer answer;
    const std::string_view whole(text);
    const std::optional<LineSpan> code = code_lines(whole);
    std::string content;
    std::size_t at = 0;
    while (at < whole.size()) {
        // Equality is enough: `at` moves from one line start to the next, and code->begin is
        // itself a line start, so it cannot be stepped over.
        if (code && at == code->begin) {
            // The desktop runs what lies between these fences exactly as the model wrote it.
            content.append(whole.substr(code->begin, code->end - code->begin));
            at = code->end;
            continue;
        }
        // A last line without '\n' ends at the text's size; `at` then becomes size + 1, which ends
        // the loop.
        const std::size_t line_end = std::min(whole.find('\n', at), whole.size());
        std::string_view line = whole.substr(at, line_end - at);
        at = line_end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!took_label(line, answer))
            content.append(line).append("\n");
    }
    // Removes the blank lines left at the edges where labels were taken out, and the newline the
    // loop adds after the last line.
    answer.content = trimmed(content);
    return answer;
}

// Blocks until the model has answered or the timeout has passed. Apart from a timeout, which gives
// 504, the failures it returns carry 502.
AnswerOutcome ModelAnswerSource::answer(const std::string& message, TableKind table)
{
    const std::string& prompt = table == TableKind::dask ? dask_system_prompt() : system_prompt();
    const nlohmann::json request = {
        {"model", settings_.model},
        {"messages",
            nlohmann::json::array({{{"role", "system"}, {"content", prompt}}, {{"role", "user"}, {"content", message}}})},
        {"temperature", 0.2},
    };
    // libcurl does not copy CURLOPT_POSTFIELDS, so this string must stay alive and unchanged until
    // the transfer is over.
    const std::string body = request.dump();

    CURL* curl = curl_easy_init();
    if (!curl)
        return AnswerFailure{502, "The AI model could not be reached: the HTTP client could not start"};
    Received received;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string authorization;
    // Without a key no Authorization header is sent, which suits an endpoint that asks for none.
    if (!settings_.key.empty()) {
        authorization = "Authorization: Bearer " + settings_.key;
        headers = curl_slist_append(headers, authorization.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, settings_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Redirects are not followed: the key would travel to wherever they point.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(settings_.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    const CURLcode result = curl_easy_perform(curl);
    // Stays 0 when no response arrived, which is why the result of the transfer is judged before
    // the status.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    // The header list held the key; wipe our copy before it is freed.
    std::fill(authorization.begin(), authorization.end(), '\0');
    curl_easy_cleanup(curl);

    if (result == CURLE_OPERATION_TIMEDOUT)
        return AnswerFailure{504, "The AI model did not answer in time"};
    // Must precede the general check: stopping in collect also makes `result` an error, and the
    // text would then say that the model could not be reached.
    if (received.too_large)
        return AnswerFailure{502, "The AI model's answer was too large"};
    if (result != CURLE_OK)
        return AnswerFailure{502, std::string("The AI model could not be reached: ") + curl_easy_strerror(result)};
    // Since redirects are not followed, a 302 ends here too and is reported as status 302.
    if (status < 200 || status > 299)
        return AnswerFailure{502, "The AI model answered with status " + std::to_string(status)};

    // With exceptions turned off, text that is not JSON gives a discarded value, which the next
    // check catches.
    const nlohmann::json answer = nlohmann::json::parse(received.body, nullptr, false);
    // The order matters: each test makes the next access valid, because reading a missing key or
    // index of a const JSON value is undefined.
    if (answer.is_discarded() || !answer.is_object() || !answer.contains("choices") || !answer["choices"].is_array() ||
        answer["choices"].empty() || !answer["choices"][0].is_object() || !answer["choices"][0].contains("message") ||
        !answer["choices"][0]["message"].is_object() || !answer["choices"][0]["message"].contains("content") ||
        !answer["choices"][0]["message"]["content"].is_string())
        return AnswerFailure{502, "The AI model's answer could not be read"};
    return parsed_answer(answer["choices"][0]["message"]["content"].get<std::string>());
}

} // namespace vellora::service
