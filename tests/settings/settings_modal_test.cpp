// The settings dialog: opening and closing, the language choice and its save, the signed-in view
// and sign-out.
#include "settings_dialog_fixture.h"

#include "app_state/shared_state.h"
#include "support/test_executor.h"

#include <gtest/gtest.h>

namespace vellora::settings_testing {
namespace {

using testing_support::executor;

class Dialog : public SettingsDialogTest {
protected:
    // Writes straight to the shared settings, with no request to the service and no save, so a
    // test that finds a settings file knows that something else wrote it. The license key is what
    // shows the signed-in view: sign-out blanks it and the form comes back.
    void sign_in_as(std::string email, std::string tier = "pro")
    {
        shared_settings().update([&](AppSettings& settings) {
            settings.license_key = "lic-9";
            settings.email = std::move(email);
            settings.tier = std::move(tier);
            settings.pool_remaining = 42;
            settings.daily_requests_used = 3;
            settings.daily_requests_limit = 20;
        });
        ui.settle();
    }
    const framework::MountedNode* avatar() { return ui.with_class("w-10"); }
    // Looks through the options of the whole page, whichever select holds them, so a value is
    // expected to occur in one select only.
    const framework::MountedNode* option(std::string_view value)
    {
        return ui.find([value](const framework::MountedNode& node) {
            return node.tag() == "option" && node.attribute("value") && node.attribute("value")->view() == value;
        });
    }
    bool selected(std::string_view value)
    {
        // The option must be on the page, as the result is used without a check. An option without
        // the property counts as not selected.
        const auto* property = option(value)->property("selected");
        return property && std::get<bool>(property->value);
    }
    void choose(std::string value)
    {
        testing_support::EventDetails details;
        details.value = std::move(value);
        ui.fire(*language_selector(), "change", details);
        // Runs the save to its end, so the caller can read the settings file directly afterwards.
        executor().run_until_idle();
    }
};

TEST_F(Dialog, RendersNothingWhileItsFlagIsFalse)
{
    // The flag starts as true and the dialog is mounted shown, so it has to be hidden first.
    visible.set(false);
    ui.settle();
    EXPECT_FALSE(overlay());
    open();
    ASSERT_TRUE(overlay());
    EXPECT_EQ(overlay()->attribute("class")->view(),
        "fixed inset-0 bg-black/60 z-50 flex items-center justify-center backdrop-blur-sm transition-opacity duration-300");
    EXPECT_TRUE(ui.by_text("Settings", "h2"));
    EXPECT_TRUE(ui.by_text("User Account", "label"));
    EXPECT_TRUE(email_field()) << "signed out: the sign-in form";
}

TEST_F(Dialog, ClicksInsideThePanelKeepItOpenAndTheOverlayCloseButtonsClose)
{
    // Functions rather than nodes, so the target is looked up right before its click and no
    // pointer is held from an earlier rendering.
    const std::vector<std::function<const framework::MountedNode*()>> inside = {
        [&] { return panel(); },
        [&] { return ui.by_text("Language", "label"); },
        [&] { return ui.by_text("User Account", "label"); },
        [&] { return ui.with_class("space-y-6"); },
        [&] { return email_field(); },
    };
    for (const auto& target : inside) {
        ui.click(*target());
        // The overlay closes the dialog on a click, so a click in the panel must not have that
        // effect.
        EXPECT_TRUE(visible.peek());
    }
    const std::vector<std::function<const framework::MountedNode*()>> closers = {
        [&] { return overlay(); },
        [&] { return ui.by_text("✕", "button"); },
        [&] { return ui.by_text("Close", "button"); },
    };
    for (const auto& closer : closers) {
        // The closer before this one hid the dialog, so it is shown again for the next.
        open();
        ui.click(*closer());
        EXPECT_FALSE(visible.peek());
        EXPECT_FALSE(overlay());
    }
    EXPECT_FALSE(settings_file().is_object()) << "closing saves nothing";
}

TEST_F(Dialog, ChoosingTheLanguageAlreadySelectedSavesNothing)
{
    EXPECT_TRUE(selected("en"));
    EXPECT_FALSE(selected("zh"));
    // The change event is fired all the same; it is the unchanged value that must keep the file
    // from being written.
    choose("en");
    EXPECT_FALSE(settings_file().is_object());
    EXPECT_EQ(current_language().peek(), "en");
}

TEST_F(Dialog, ChoosingChineseSwitchesEveryTextAndSavesZh)
{
    // Signed in first, so that the tier, the pool and the logout button are there to be
    // translated, and so that the saved file can show the email was kept.
    sign_in_as("li@example.com", "elite");
    choose("zh");
    EXPECT_EQ(current_language().peek(), "zh");
    EXPECT_EQ(shared_settings().peek().language, "zh");
    EXPECT_TRUE(ui.by_text("设置", "h2"));
    EXPECT_TRUE(ui.by_text("语言", "label"));
    EXPECT_TRUE(ui.by_text("用户账号", "label"));
    EXPECT_TRUE(ui.by_text("会员等级: ", "span"));
    EXPECT_TRUE(ui.by_text("精英版", "span"));
    EXPECT_TRUE(ui.by_text("点数池: ", "span"));
    EXPECT_TRUE(ui.by_text("退出登录", "button"));
    EXPECT_TRUE(ui.by_text("关闭", "button"));
    // The option names stay in their own languages.
    EXPECT_EQ(option("en")->text_content(), "English");
    EXPECT_EQ(option("zh")->text_content(), "中文 (Chinese)");
    EXPECT_TRUE(selected("zh"));
    EXPECT_FALSE(selected("en"));

    const auto file = settings_file();
    ASSERT_TRUE(file.is_object());
    // The choice has to reach three places: the current language, the shared settings and the
    // file.
    EXPECT_EQ(file["language"], "zh");
    EXPECT_EQ(file["email"], "li@example.com");

    // Closing and reopening keeps the dialog's language.
    ui.click(*ui.by_text("关闭", "button"));
    open();
    EXPECT_TRUE(selected("zh"));
}

TEST_F(Dialog, SignOutBlanksTheCredentialSavesTheDialogLanguageAndKeepsTheRest)
{
    sign_in_as("li@example.com");
    EXPECT_FALSE(email_field());
    EXPECT_TRUE(ui.by_text("li@example.com", "p"));
    EXPECT_TRUE(ui.by_text("pro", "span"));
    EXPECT_TRUE(ui.by_text("42", "span"));

    ui.click(*ui.by_text("Logout", "button"));
    // Emptied in the click itself, before the save.
    EXPECT_EQ(shared_settings().peek().license_key, "");
    EXPECT_TRUE(email_field()) << "the sign-in form is back at once";
    // The settings still hold the old email, as the file below shows, but the form must not be
    // filled with it.
    EXPECT_EQ(email_field()->property("value"), nullptr) << "and its field starts empty";
    executor().run_until_idle();

    const auto file = settings_file();
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file["license_key"], "");
    EXPECT_EQ(file["language"], "en");
    EXPECT_EQ(file["email"], "li@example.com");
    EXPECT_EQ(file["tier"], "pro");
    // 42, 3 and 20 are the numbers that sign_in_as set; sign-out leaves them alone and blanks only
    // the key.
    EXPECT_EQ(file["pool_remaining"], 42);
    EXPECT_EQ(file["daily_requests_used"], 3);
    EXPECT_EQ(file["daily_requests_limit"], 20);
    EXPECT_TRUE(visible.peek());
}

TEST_F(Dialog, AfterSignOutTheLastSignInMessageIsStillShown)
{
    // Replaces the default pending answer, so that the first poll already ends the sign-in with an
    // error.
    service.answer_polls_with([](int) { return Answer{200, R"({"status":"expired"})"}; });
    press_login();
    executor().run_until_idle();
    ASSERT_EQ(message_text(), "Error: Link expired");
    sign_in_as("a@b.c");
    // The message belongs to the sign-in form and disappears with it in the signed-in view.
    EXPECT_FALSE(message_line());
    ui.click(*ui.by_text("Logout", "button"));
    executor().run_until_idle();
    // The form was gone in between, so the text must be kept somewhere that outlasts it.
    EXPECT_EQ(message_text(), "Error: Link expired");
    EXPECT_EQ(message_line()->attribute("class")->view(), "mt-2 text-xs text-red-500 font-medium");
}

TEST_F(Dialog, TheAvatarIsTheFirstCharacterFullyUpperCased)
{
    // Upper-casing works on a whole character, not a byte, and may lengthen it: ß becomes SS. The
    // single character ǆ becomes the full capital Ǆ, not the title-case form with a small second
    // letter. 张 and 7 have no case and stay, and an empty email gives a question mark.
    const std::pair<std::string, std::string> cases[] = {
        {"", "?"},
        {"li@example.com", "L"},
        {"ßen@example.de", "SS"},
        {"ǆ@example.com", "Ǆ"},
        {"张三@example.cn", "张"},
        {"7@example.com", "7"},
    };
    for (const auto& [email, letter] : cases) {
        sign_in_as(email);
        ASSERT_TRUE(avatar()) << email;
        EXPECT_EQ(avatar()->text_content(), letter) << email;
        const auto* address = ui.by_class("text-sm font-bold text-slate-800 dark:text-white");
        ASSERT_TRUE(address);
        // The address beside the avatar keeps its own case, and for an empty email it is present
        // but empty.
        EXPECT_EQ(address->text_content(), email);
    }
}

TEST_F(Dialog, WhenChatCodeRunsIsSavedAsSoonAsItIsChosen)
{
    // Found by its test id, because the page has more than one select. The node is used until the
    // end of the test, which never closes the dialog.
    const auto* choice = ui.find([](const framework::MountedNode& node) {
        const auto* id = node.attribute("data-testid");
        return node.tag() == "select" && id && id->view() == "chat-code-run";
    });
    ASSERT_TRUE(choice);
    EXPECT_NE(choice, language_selector()) << "the language stays the dialog's first field";
    EXPECT_TRUE(ui.by_text("Run code from the chat:", "div"));
    EXPECT_TRUE(selected("at_once"));
    EXPECT_FALSE(selected("after_review"));
    EXPECT_EQ(option("at_once")->text_content(), "at once");
    EXPECT_EQ(option("after_review")->text_content(), "after I review it");

    // A helper of its own, since choose() sends its event to the language selector.
    auto choose_run = [&](std::string value) {
        testing_support::EventDetails details;
        details.value = std::move(value);
        ui.fire(*choice, "change", details);
        executor().run_until_idle();
    };
    choose_run("at_once");
    EXPECT_FALSE(settings_file().is_object()) << "the choice already made saves nothing";

    // Changed in memory only. Finding this email in the file later shows that a save writes the
    // other settings too, not just the choice.
    shared_settings().update([](AppSettings& settings) { settings.email = "li@example.com"; });
    choose_run("after_review");
    EXPECT_EQ(shared_settings().peek().chat_code_run, ChatCodeRun::after_review);
    EXPECT_TRUE(selected("after_review"));
    auto file = settings_file();
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file["chat_code_run"], "after_review");
    EXPECT_EQ(file["email"], "li@example.com");

    choose_run("at_once");
    EXPECT_EQ(shared_settings().peek().chat_code_run, ChatCodeRun::at_once);
    file = settings_file();
    // at_once is the default, and going back to it removes the key instead of writing it. The file
    // itself remains from the save before.
    EXPECT_FALSE(file.contains("chat_code_run"));
    EXPECT_EQ(file["email"], "li@example.com");

    // Set directly and not through the selector, so this redraws the texts without a language
    // choice.
    current_language().set("zh");
    ui.settle();
    EXPECT_TRUE(ui.by_text("运行对话中的代码：", "div"));
    EXPECT_EQ(option("at_once")->text_content(), "立即运行");
    EXPECT_EQ(option("after_review")->text_content(), "经我审阅后运行");
    current_language().set("en");
}

TEST_F(Dialog, WhereLargeTablesAreComputedIsSavedAsSoonAsItIsChosen)
{
    // Searches again on each call, because the address field comes and goes with the choice of
    // where to compute.
    auto by_id = [this](std::string_view id) {
        return ui.find([id](const framework::MountedNode& node) {
            const auto* test_id = node.attribute("data-testid");
            return test_id && test_id->view() == id;
        });
    };
    auto fire = [&](std::string_view id, const char* event, std::string value) {
        testing_support::EventDetails details;
        details.value = std::move(value);
        // The element must be on the page at this moment; the lookup is not checked for null.
        ui.fire(*by_id(id), event, details);
        executor().run_until_idle();
    };
    EXPECT_TRUE(ui.by_text("Compute large tables on:", "div"));
    EXPECT_TRUE(selected("local"));
    EXPECT_FALSE(by_id("cluster-address")) << "no address to write for this computer";

    // This choice is saved even while the computing place is still local, and it brings no cluster
    // entry with it.
    fire("open-on-cluster", "change", "always");
    auto file = settings_file();
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file["open_on_cluster"], "always");
    EXPECT_FALSE(file.contains("dask_cluster"));

    fire("compute-on", "change", "cluster");
    ASSERT_TRUE(by_id("cluster-address")) << "choosing a cluster asks for its address";
    // A cluster without an address is not yet a usable choice, so only the field appears and the
    // file gets no dask_cluster key.
    EXPECT_FALSE(settings_file().contains("dask_cluster")) << "nothing named yet, nothing saved";

    fire("compute-on", "change", "local");
    EXPECT_FALSE(by_id("cluster-address"));
    fire("open-on-cluster", "change", "larger");
    // The file held always from the first step, so the missing key shows that larger removes the
    // entry.
    EXPECT_FALSE(settings_file().contains("open_on_cluster"));

    current_language().set("zh");
    ui.settle();
    EXPECT_TRUE(ui.by_text("大表格的计算位置：", "div"));
    EXPECT_EQ(option("always")->text_content(), "所有文件");
    current_language().set("en");
}

TEST_F(Dialog, TierLabelsTheTableDoesNotKnowStayAsTheyAre)
{
    // Set before signing in, whose settle then draws the label in Chinese. A known tier such as
    // pro is translated, while developer has no entry and is shown unchanged.
    current_language().set("zh");
    sign_in_as("a@b.c", "developer");
    EXPECT_TRUE(ui.by_text("developer", "span"));
    sign_in_as("a@b.c", "pro");
    EXPECT_TRUE(ui.by_text("专业版", "span"));
}

} // namespace
} // namespace vellora::settings_testing
