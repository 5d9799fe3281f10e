// The e-mail sign-in from the dialog's form: the link request, the polls on the virtual clock,
// every end of an attempt, and what a success writes.
#include "settings_dialog_fixture.h"

#include "app_state/shared_state.h"
#include "support/test_executor.h"

#include <gtest/gtest.h>

#include <regex>

namespace vellora::settings_testing {
namespace {

using testing_support::executor;

// Drives the sign-in form as a user would and checks what the dialog, the service and the shared
// settings show at each stage. A press sends a link request, then polls every two seconds until
// the service reports an end or 150 polls have been made. Time is virtual: the tests move the
// executor's clock, so minutes of waiting cost nothing and exact durations can be compared. The
// service address comes from VELLORA_SERVICE_URL, so a test that starts its own service must set
// the variable before pressing. A success writes the shared settings, closes the dialog and saves
// the file; a failure changes only the message.
constexpr const char* kFullSession =
    R"({"status":"verified","session":{"email":"Real@Example.com","license_key":"lic-1","tier":"pro",)"
    R"("pool_remaining":12,"daily_requests_used":3,"daily_requests_limit":40}})";

using SignIn = SettingsDialogTest;

TEST_F(SignIn, ShowsEachStageThenSignsInAndClosesASecondLater)
{
    // Both values are set so that the outcome is telling: the key map has to survive the sign-in
    // untouched, while the limit of 5 has to give way to the session's 40.
    shared_settings().update([](AppSettings& settings) {
        settings.api_keys = {{"openai", "sk-1"}};
        settings.daily_requests_limit = 5;
    });
    // Poll numbers start at 1, so polls 1 and 2 answer pending and poll 3 delivers the session.
    service.answer_polls_with([](int poll) {
        return poll < 3 ? Answer{200, R"({"status":"pending"})"} : Answer{200, kFullSession};
    });
    ui.type_text(*email_field(), "typed@example.com");
    EXPECT_EQ(shared_settings().peek().email, "typed@example.com");
    EXPECT_FALSE(settings_file().is_object()) << "typing saves nothing";

    // The press shows "Sending..." before the service has answered.
    service.hold_link_answer(true);
    // The click is sent by hand while the answer is held back, because the "Sending..." stage
    // lasts only until the service replies and could not be observed otherwise.
    ui.send(*login_button(), "click");
    executor().run_ready();
    EXPECT_EQ(login_button()->text_content(), "Sending...");
    EXPECT_TRUE(login_button()->attribute("disabled"));
    EXPECT_EQ(message_text(), "Sending...");
    EXPECT_EQ(message_line()->attribute("class")->view(), "mt-2 text-xs text-green-600 dark:text-green-400 font-medium");

    // The link request is answered; the first poll waits for two seconds.
    service.hold_link_answer(false);
    // Settling handles the link answer but does not run the clock through the two-second wait,
    // which is why no poll has been recorded yet.
    ui.settle();
    EXPECT_EQ(login_button()->text_content(), "Waiting...");
    EXPECT_TRUE(login_button()->attribute("disabled"));
    EXPECT_EQ(message_text(), "Check your email...");
    EXPECT_EQ(
        message_line()->attribute("class")->view(), "mt-2 text-xs text-blue-600 font-medium flex items-center gap-2");
    EXPECT_TRUE(ui.with_class("animate-spin"));
    EXPECT_EQ(service.poll_requests().size(), 0u);

    // Measured from the start of the first wait: three polls, each preceded by two seconds, make
    // the six seconds expected below.
    const auto started = executor().now();
    // Stops the clock as soon as the licence key appears. Running until idle here would also pass
    // the closing delay, and the open dialog could no longer be checked.
    ASSERT_TRUE(executor().run_until([&] { return !shared_settings().peek().license_key.empty(); }));
    EXPECT_EQ(executor().now() - started, std::chrono::seconds(6));
    EXPECT_EQ(service.poll_requests().size(), 3u);

    const AppSettings& settings = shared_settings().peek();
    EXPECT_EQ(settings.email, "Real@Example.com") << "the service's address replaces the typed one";
    EXPECT_EQ(settings.license_key, "lic-1");
    EXPECT_EQ(settings.tier, "pro");
    EXPECT_EQ(settings.pool_remaining, 12u);
    EXPECT_EQ(settings.daily_requests_used, 3u);
    EXPECT_EQ(settings.daily_requests_limit, 40u);
    EXPECT_EQ(settings.language, "en");
    EXPECT_EQ(settings.api_keys, (std::map<std::string, std::string>{{"openai", "sk-1"}}));

    // The account card shows the signed-in view at once; the dialog is still open.
    ui.settle();
    EXPECT_FALSE(login_button());
    EXPECT_TRUE(ui.by_text("Real@Example.com", "p"));
    EXPECT_TRUE(visible.peek());
    // Brackets the delay from both sides: still open at 999 ms, closed at 1000 ms. This works
    // because the settling above used up none of that second.
    executor().advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(visible.peek());
    executor().advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(visible.peek());

    // The save started without waiting has written the session, the credential blank in the file.
    executor().run_until_idle();
    const auto file = settings_file();
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file["license_key"], "");
    EXPECT_EQ(file["email"], "Real@Example.com");
    EXPECT_EQ(file["tier"], "pro");
    EXPECT_EQ(file["pool_remaining"], 12);
    EXPECT_EQ(file["daily_requests_used"], 3);
    EXPECT_EQ(file["daily_requests_limit"], 40);

    // Reopened after sign-out, the form keeps the last message in the success style.
    shared_settings().update([](AppSettings& s) { s.license_key.clear(); });
    open();
    EXPECT_EQ(message_text(), "Login Successful!");
    EXPECT_EQ(message_line()->attribute("class")->view(), "mt-2 text-xs text-green-600 dark:text-green-400 font-medium");
    EXPECT_EQ(login_button()->text_content(), "Login with Magic Link");
    EXPECT_FALSE(login_button()->attribute("disabled"));
}

TEST_F(SignIn, ASessionWithoutTheDailyCountersSetsThemToZero)
{
    // Non-zero counters from an earlier session make the zeros below meaningful; if missing
    // members were simply skipped, 4 and 5 would remain.
    shared_settings().update([](AppSettings& settings) {
        settings.daily_requests_used = 4;
        settings.daily_requests_limit = 5;
    });
    // Here the session comes before the status, so the result must not depend on the order of the
    // members.
    service.answer_polls_with([](int) {
        return Answer{200,
            R"({"session":{"email":"e@x.y","license_key":"k","tier":"free","pool_remaining":0},"status":"verified"})"};
    });
    press_login();
    executor().run_until_idle();
    EXPECT_EQ(message_text(), ""); // the dialog has closed
    EXPECT_FALSE(visible.peek());
    const AppSettings& settings = shared_settings().peek();
    EXPECT_EQ(settings.license_key, "k");
    EXPECT_EQ(settings.tier, "free");
    EXPECT_EQ(settings.daily_requests_used, 0u);
    EXPECT_EQ(settings.daily_requests_limit, 0u);
}

struct EndCase {
    const char* name;
    // An empty body stands for the ordinary accepted answer, which lets the cases about polling
    // leave this as {}.
    Answer link;
    std::vector<Answer> polls; // the last one repeats
    std::string message;       // exact, or a prefix when it ends with "…"
    // Counts the polls that reached the service, so it also proves that polling stopped at the
    // failing answer. It is 0 when the link request itself fails.
    std::size_t polls_made;
};

TEST_F(SignIn, EveryFailureEndsTheAttemptWithItsMessage)
{
    const Answer pending{200, R"({"status":"pending"})"};
    // The columns in the session errors are 1-based positions in the whole answer, not in the
    // session alone. Without a session the column is 21, the length of {"status":"verified"}. The
    // missing pool is noticed at the session's closing brace, column 73; the surplus array element
    // is the 4 at column 51; the repeated key ends at column 51. The count 4294967296 is one more
    // than a u32 holds, and its last digit is at column 80. In the charset case the single byte FC
    // must arrive as the UTF-8 form of ü.
    const EndCase cases[] = {
        {"link_refused_with_body", {503, "Mail is down", "text/plain"}, {}, "Error: Mail is down", 0},
        {"link_body_in_declared_charset", {400, "Adresse ung\xFCltig", "text/plain; charset=ISO-8859-1"}, {},
            "Error: Adresse ungültig", 0},
        {"link_accepted_without_message", {200, "{}"}, {{200, R"({"status":"expired"})"}}, "Error: Link expired", 1},
        {"link_accepted_with_odd_message", {201, R"({"message": 7})"}, {pending, {200, R"({"status":"expired"})"}},
            "Error: Link expired", 2},
        {"link_answer_not_json", {200, "Sent!"}, {}, "Error: error decoding response body: …", 0},
        {"status_in_other_case", {}, {{200, R"({"status":"Verified","session":null})"}}, "Error: Unknown status", 1},
        {"status_missing", {}, {{200, R"({"state":"verified"})"}}, "Error: Unknown status", 1},
        {"status_not_text", {}, {{200, R"({"status":["verified"]})"}}, "Error: Unknown status", 1},
        {"answer_not_an_object", {}, {{200, R"(["verified"])"}}, "Error: Unknown status", 1},
        {"verified_without_session", {}, {pending, {200, R"({"status":"verified"})"}},
            "Error: Invalid session data: invalid type: null, expected struct UserSession at line 1 column 21", 2},
        {"session_without_pool", {},
            {{200, R"({"status":"verified","session":{"email":"e","license_key":"k","tier":"t"}})"}},
            "Error: Invalid session data: missing field `pool_remaining` at line 1 column 73", 1},
        {"session_array_too_long", {}, {{200, R"({"status":"verified","session":["e","k","t",1,2,3,4]})"}},
            "Error: Invalid session data: invalid length 7, expected fewer elements in array at line 1 column 51", 1},
        {"session_key_twice", {},
            {{200,
                R"({"status":"verified","session":{"email":"a","email":"b","license_key":"k","tier":"t","pool_remaining":1}})"}},
            "Error: Invalid session data: duplicate field `email` at line 1 column 51", 1},
        {"session_count_too_big", {},
            {{200,
                R"({"session":{"email":"a","license_key":"k","tier":"t","pool_remaining":4294967296},"status":"verified"})"}},
            "Error: Invalid session data: invalid value: integer `4294967296`, expected u32 at line 1 column 80", 1},
        {"poll_refused_with_body", {}, {{500, "database locked", "text/plain"}}, "Error: database locked", 1},
        {"poll_answer_not_json", {}, {{200, "<html>"}}, "Error: error decoding response body: …", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A service per case keeps the request counts separate. It lives until the end of the
        // iteration, so the attempt has to be over by then, which run_until_idle sees to.
        SignInService own;
        ::setenv("VELLORA_SERVICE_URL", own.base_url().c_str(), 1);
        // Only a truly empty body is replaced. The case with the body "{}" is sent as written,
        // since it tests an answer that has no message.
        own.answer_link_with(c.link.body.empty() ? Answer{200, R"({"message":"Sent"})"} : c.link);
        // Clamps the poll number to the list. With two answers, poll 1 gives index 0, poll 2 gives
        // index 1, and poll 3 would give index 1 again. The empty list needs its own branch,
        // because the subtraction would otherwise wrap below zero.
        own.answer_polls_with([polls = c.polls](int poll) {
            return polls.empty()
                ? Answer{}
                : polls[std::min<std::size_t>(static_cast<std::size_t>(poll), polls.size()) - 1];
        });
        // Restores the defaults that the comparison after the attempt relies on. The dialog itself
        // stays open from case to case, so each press also shows that the previous failure left
        // the form usable.
        shared_settings().set(AppSettings{});

        press_login();
        executor().run_until_idle();
        // The ellipsis takes three bytes in UTF-8, hence the 3 cut from the end. What follows the
        // prefix is the parser's own wording and is not compared.
        if (c.message.ends_with("…"))
            EXPECT_TRUE(message_text().starts_with(c.message.substr(0, c.message.size() - 3))) << message_text();
        else
            EXPECT_EQ(message_text(), c.message);
        EXPECT_EQ(message_line()->attribute("class")->view(), "mt-2 text-xs text-red-500 font-medium");
        EXPECT_FALSE(ui.with_class("animate-spin"));
        EXPECT_EQ(login_button()->text_content(), "Login with Magic Link");
        EXPECT_FALSE(login_button()->attribute("disabled"));
        EXPECT_EQ(own.poll_requests().size(), c.polls_made);
        EXPECT_EQ(shared_settings().peek(), AppSettings{}) << "no failure changes the settings";
        EXPECT_FALSE(settings_file().is_object());
        EXPECT_TRUE(visible.peek());
    }
}

TEST_F(SignIn, GivesUpAfterExactly150PendingAnswers)
{
    press_login();
    // Taken after the press, when the link has been answered but the first wait has not elapsed;
    // otherwise the difference would fall short of 300 seconds.
    const auto started = executor().now();
    executor().run_until_idle();
    EXPECT_EQ(service.poll_requests().size(), 150u);
    // The time-out follows the 150th answer at once: 150 waits of two seconds, nothing more.
    EXPECT_EQ(executor().now() - started, std::chrono::seconds(300));
    EXPECT_EQ(message_text(), "Login timed out. Please try again.");
    EXPECT_EQ(message_line()->attribute("class")->view(), "mt-2 text-xs text-red-500 font-medium");
    EXPECT_TRUE(visible.peek());
}

TEST_F(SignIn, ANetworkFailureWhilePollingEndsAtOnceAndTheNextPressAsksForALinkAgain)
{
    press_login();
    EXPECT_EQ(message_text(), "Check your email...");
    // The link was accepted, as the message above shows, and the first poll is still waiting, so
    // the failure hits the poll and not the link request.
    service.stop();
    executor().run_until_idle();
    EXPECT_TRUE(message_text().starts_with("Error: ")) << message_text();
    // "Error: " is seven characters long, so a longer text proves that a reason follows. Its
    // wording depends on the network layer and is left open.
    EXPECT_GT(message_text().size(), 7u);
    EXPECT_EQ(service.poll_requests().size(), 0u);

    // The address changes between two presses in the same dialog, so it must be read anew for
    // every attempt. The link count of 1 shows that the second press does not resume polling for
    // the first link.
    SignInService second;
    ::setenv("VELLORA_SERVICE_URL", second.base_url().c_str(), 1);
    second.answer_polls_with([](int) { return Answer{200, R"({"status":"expired"})"}; });
    press_login();
    executor().run_until_idle();
    EXPECT_EQ(second.link_requests().size(), 1u);
    EXPECT_EQ(second.poll_requests().size(), 1u);
    EXPECT_EQ(message_text(), "Error: Link expired");
}

TEST_F(SignIn, SendsTheStoredAddressWhenNothingWasTypedAndAFreshPollIdPerPress)
{
    // An address left in the settings (from the file, or a signed-out session) is sent as it is,
    // though the field shows nothing.
    shared_settings().update([](AppSettings& settings) { settings.email = " Stored@Example.com "; });
    open();
    // An expired link ends each attempt at its first poll, giving one link and one poll per press.
    // That is what lets the loop below pair them by index.
    service.answer_polls_with([](int) { return Answer{200, R"({"status":"expired"})"}; });
    press_login();
    executor().run_until_idle();
    press_login();
    executor().run_until_idle();

    const auto links = service.link_requests();
    const auto polls = service.poll_requests();
    ASSERT_EQ(links.size(), 2u);
    ASSERT_EQ(polls.size(), 2u);
    // Allows a decimal number of 1 to 39 digits without leading zeros: poll_0 and poll_120 match,
    // poll_007 does not.
    const std::regex shape("poll_(0|[1-9][0-9]{0,38})");
    for (std::size_t i = 0; i < 2; ++i) {
        // Exactly two members, the address and the id, so anything added to the request is
        // noticed. The poll is compared as a whole object for the same reason and carries the id
        // alone.
        EXPECT_EQ(links[i].size(), 2u);
        EXPECT_EQ(links[i]["email"], " Stored@Example.com ");
        const std::string id = links[i]["poll_id"];
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        EXPECT_EQ(polls[i], (nlohmann::json{{"poll_id", id}})) << "the poll names the attempt of its link";
    }
    EXPECT_NE(links[0]["poll_id"], links[1]["poll_id"]);
    // The id is never shown.
    EXPECT_EQ(ui.root().text_content().find("poll_"), std::string::npos);
}

TEST_F(SignIn, AnAddressThatIsNeitherHttpsNorLoopbackIsNotContacted)
{
    ::setenv("VELLORA_SERVICE_URL", "http://vellora.example.com", 1);
    press_login();
    executor().run_until_idle();
    // The refusal names the full request URL, path included, and reaches the user through the same
    // "Error: " line as a service failure.
    EXPECT_TRUE(message_text().starts_with("Error: refusing to contact http://vellora.example.com/auth/request-link"))
        << message_text();
    EXPECT_EQ(service.link_requests().size(), 0u);
}

TEST_F(SignIn, AnEmptyAddressIsSentAsItIs)
{
    // The form does not check the address itself; the service decides. Its body is shown word for
    // word, even when it is JSON with a detail member.
    service.answer_link_with({422, R"({"detail":"email required"})"});
    press_login();
    executor().run_until_idle();
    ASSERT_EQ(service.link_requests().size(), 1u);
    EXPECT_EQ(service.link_requests()[0]["email"], "");
    EXPECT_EQ(message_text(), R"(Error: {"detail":"email required"})");
}

} // namespace
} // namespace vellora::settings_testing
