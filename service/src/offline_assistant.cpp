/*
 * Turns a chat message into an explanation followed by fenced Python code, or into the codeless
 * list of abilities. Length is checked before the message is prepared and matched; a match then
 * carries the request and language that choose both texts and code. Nothing is kept between calls.
 */
#include "offline_assistant.h"

#include "offline_answer_texts.h"
#include "offline_code.h"
#include "offline_message.h"
#include "offline_request_patterns.h"

#include "protocol/code_fence.h"

namespace vellora::service {

namespace {

// Longer messages are not requests this assistant knows; not matching them also keeps the regular
// expressions (which backtrack recursively) far from deep inputs.
constexpr std::size_t kLongestUnderstoodMessage = 600;

ChatAnswer answer_to(const offline::RecognisedRequest& recognised, TableKind table)
{
    offline::AnswerTexts texts = offline::texts_for(recognised.request);
    // A non-const reference, so that the move below takes the chosen string instead of copying it.
    std::string& explanation =
        recognised.language == offline::Language::chinese ? texts.explanation_zh : texts.explanation_en;
    return ChatAnswer{std::move(explanation) + "\n\n" +
            protocol::fenced_python(offline::code_for(recognised.request, recognised.language, table)),
        std::move(texts.title_en), std::move(texts.title_zh), std::move(texts.summary_en), std::move(texts.summary_zh),
        true};
}

} // namespace

AnswerOutcome OfflineAssistant::answer(const std::string& message, TableKind table)
{
    // Needed only when nothing matches, since a recognised request brings its own language.
    const offline::Language fallback =
        offline::contains_cjk(message) ? offline::Language::chinese : offline::Language::english;
    // Counts bytes, not characters: 600 still passes, 601 does not.
    if (message.size() > kLongestUnderstoodMessage)
        return offline::what_i_understand(fallback);
    if (const auto recognised = offline::recognised_request(offline::prepared_message(message)))
        return answer_to(*recognised, table);
    return offline::what_i_understand(fallback);
}

} // namespace vellora::service
