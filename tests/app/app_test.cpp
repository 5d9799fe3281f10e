// The root component: what it renders, and the start-up load that brings the saved settings in.
#include "app_state/shared_state.h"
#include "embedded_stylesheet.h"
#include "main/app.h"
#include "platform/linux/xdg_config_folder.h"
#include "platform/local_app_data.h"
#include "platform/native_dialogs.h"
#include "platform/secret_store.h"
#include "platform/window_shell.h"
#include "support/fake_dialogs.h"
#include "support/temporary_folder.h"
#include "support/test_executor.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace vellora {
namespace {

using namespace testing_support;

// A window that ignores moves and is not full screen, enough for the component to find the shell
// it asks for.
class StillWindow final : public platform::WindowShell {
public:
    void start_window_move() override {}
    bool is_full_screen() const override { return false; }
};

// Settings, language and the folder are global to the process, so each test starts from defaults
// and puts them back afterwards.
class AppStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the configuration folder at the test's own temporary one, where write_settings
        // puts its file.
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        platform::set_local_app_data_folder(&platform::xdg_config_folder());
        // No secret store: this test is about the file and the language.
        platform::set_secret_store(nullptr);
        shared_settings().set(AppSettings{});
        current_language().set("en");
        ui.runtime().provide<platform::WindowShell>(window);
        ui.runtime().provide<platform::NativeDialogs>(dialogs);
    }
    void TearDown() override
    {
        // Unfinished tasks run out before the globals are reset; a late load could otherwise bring
        // saved settings into the next test.
        testing_support::executor().run_until_idle();
        saved_settings_pending().set(false);
        platform::set_local_app_data_folder(nullptr);
        shared_settings().set(AppSettings{});
        current_language().set("en");
    }

    // Call this before the page reports ready, as the start-up load reads the file after that.
    void write_settings(const std::string& text)
    {
        std::filesystem::create_directories(config.path() / "Vellora-AI");
        std::ofstream(config.path() / "Vellora-AI" / "settings.json") << text;
    }

    // The samples' titles are found by their class prefix, so the test sees them in whatever
    // language they were made.
    std::vector<std::string> sample_names()
    {
        std::vector<std::string> names;
        for (const auto* node : ui.find_all([](const framework::MountedNode& node) {
                 const auto* classes = node.attribute("class");
                 return classes && classes->view().starts_with("font-semibold leading-none tracking-tight");
             }))
            names.push_back(node->text_content());
        return names;
    }

    // ui is declared last and therefore destroyed first, while the window and the dialogs handed
    // to its runtime still exist.
    TemporaryFolder config;
    StillWindow window;
    FakeDialogs dialogs;
    TestUi ui;
};

// The component's single child is a fragment holding the style element and then a bare div. The
// ASSERT lines guard the indexing that follows them.
TEST_F(AppStart, RendersTheStylesheetThenTheRootContainer)
{
    ui.runtime().mount(framework::component<App>());
    const auto& app = *ui.root().children.at(0);
    const auto& content = *app.children.at(0);
    ASSERT_EQ(content.kind, framework::Node::Kind::Fragment);
    ASSERT_EQ(content.children.size(), 2u);
    EXPECT_EQ(content.children[0]->tag(), "style");
    EXPECT_EQ(content.children[0]->text_content(), embedded_stylesheet);
    EXPECT_EQ(content.children[1]->tag(), "div");
    EXPECT_FALSE(content.children[1]->attribute("class"));
    ASSERT_EQ(content.children[1]->children.size(), 1u);
    EXPECT_EQ(content.children[1]->children[0]->kind, framework::Node::Kind::Component);
}

// The saved values differ from the defaults (tier "pro", 3 left in the pool, "zh"), so what is
// read afterwards shows which of the two is in force.
TEST_F(AppStart, DefaultsShowUntilTheSavedLanguageArrives)
{
    write_settings(R"({"license_key":"","email":"","tier":"pro","pool_remaining":3,"daily_requests_used":1,)"
                   R"("daily_requests_limit":9,"language":"zh","api_keys":{}})");
    ui.runtime().mount(framework::component<App>());
    // The first render does not wait for the file.
    EXPECT_TRUE(ui.by_text("Project", "span"));
    EXPECT_EQ(shared_settings().peek().tier, "starter");

    // The load goes on once the page says it is ready; mounting through runtime() leaves that
    // message to the test.
    ui.page().deliver(R"({"k":"ready"})");
    ui.settle();
    EXPECT_TRUE(ui.by_text("项目", "span"));
    EXPECT_TRUE(ui.by_text("未命名分析", "span"));
    EXPECT_EQ(current_language().peek(), "zh");
    EXPECT_EQ(shared_settings().peek().pool_remaining, 3u);
}

// ui.mount goes through the start-up load as well, so an empty folder afterwards shows that a
// missing file is not replaced by a written one.
TEST_F(AppStart, NoSettingsFileMeansDefaultsAndNothingCreated)
{
    ui.mount(framework::component<App>());
    EXPECT_TRUE(ui.by_text("Project", "span"));
    EXPECT_EQ(shared_settings().peek(), AppSettings{});
    EXPECT_TRUE(std::filesystem::is_empty(config.path()));
}

// Order matters here: samples made before the load finished would carry English names, since the
// language starts as "en".
TEST_F(AppStart, ASavedChineseLanguageNamesTheSamplesInChinese)
{
    write_settings(R"({"license_key":"","email":"","tier":"starter","pool_remaining":0,"language":"zh","api_keys":{}})");
    ui.runtime().mount(framework::component<App>());
    // The library waits for the saved settings before it makes its samples.
    EXPECT_TRUE(sample_names().empty());
    ui.page().deliver(R"({"k":"ready"})");
    ui.settle();
    EXPECT_EQ(sample_names(), (std::vector<std::string>{"加载示例数据", "计算平均值"}));

    // Made once: a later switch leaves the names as they are.
    current_language().set("en");
    // The interface follows the switch back to English, while the names, made as data, do not.
    ui.settle();
    EXPECT_EQ(sample_names(), (std::vector<std::string>{"加载示例数据", "计算平均值"}));
    EXPECT_TRUE(ui.by_text("Project", "span"));
}

TEST_F(AppStart, WithoutASettingsFileTheSamplesAreNamedInEnglish)
{
    // Without a file the load still has to finish, or the library would go on waiting and show no
    // samples.
    ui.mount(framework::component<App>());
    EXPECT_EQ(sample_names(), (std::vector<std::string>{"Load Sample Data", "Calculate Mean"}));
}

} // namespace
} // namespace vellora
