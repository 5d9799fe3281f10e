// The main screen: element tree, account badges, border drags, window moves and the settings flag,
// against a recording window shell.
#include "app_state/shared_state.h"
#include "components/chat/chat_panel.h"
#include "components/datagrid/data_grid.h"
#include "components/scripts/script_library.h"
#include "components/settings/settings_modal.h"
#include "layout/main_layout.h"
#include "platform/window_shell.h"
#include "support/test_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellora {
namespace {

using framework::MountedNode;
using testing_support::element_children;
using testing_support::instance_of;
using testing_support::TestUi;

// These class strings are both expected values and lookup keys. Lookup compares the whole
// attribute: by_class(kOuter) finds nothing during a drag, although the resizing class begins with
// the same text. A styling change in the layout must therefore be repeated here.
constexpr const char* kOuter = "flex flex-col h-screen w-screen overflow-hidden bg-slate-50 dark:bg-slate-950";
constexpr const char* kOuterResizing =
    "flex flex-col h-screen w-screen overflow-hidden bg-slate-50 dark:bg-slate-950 select-none cursor-col-resize";
constexpr const char* kHeader =
    "relative h-10 border-b border-slate-200 dark:border-slate-800 flex items-center justify-between px-4 bg-white dark:bg-slate-900 text-slate-600 dark:text-slate-300 select-none";
constexpr const char* kCaption = "flex items-center gap-2 text-sm font-medium";
constexpr const char* kControls = "flex items-center gap-3";
constexpr const char* kBadges = "flex items-center gap-3 pr-2 border-r border-slate-200 dark:border-slate-800 h-5";
constexpr const char* kSettingsButton =
    "p-2 rounded-md hover:bg-slate-100 dark:hover:bg-slate-800 transition-colors text-slate-500 hover:text-slate-700 dark:text-slate-400 dark:hover:text-slate-200";
// Both borders carry this same class, so a test that needs a particular one goes through
// Screen::handles() and an index.
constexpr const char* kHandle =
    "w-1 h-full cursor-col-resize hover:bg-blue-400 active:bg-blue-600 transition-colors bg-slate-100 dark:bg-slate-800 z-10 -ml-0.5";
constexpr const char* kGridPane =
    "flex-1 h-full border-r border-slate-200 dark:border-slate-700 flex flex-col overflow-hidden bg-white dark:bg-slate-900";
constexpr const char* kScriptPane =
    "h-full border-r border-slate-200 dark:border-slate-700 flex flex-col bg-slate-50 dark:bg-slate-950 overflow-hidden";
constexpr const char* kChatPane = "h-full flex flex-col bg-white overflow-hidden self-stretch";
constexpr const char* kGuestBadge =
    "px-1.5 py-0.5 rounded text-[10px] font-bold uppercase tracking-wider bg-slate-100 dark:bg-slate-800 text-slate-400 border border-slate-200 dark:border-slate-700";
constexpr const char* kPlainTier =
    "px-1.5 py-0.5 rounded text-[10px] font-bold uppercase tracking-wider bg-slate-100 dark:bg-slate-800 text-slate-500 border border-slate-200 dark:border-slate-700";
constexpr const char* kGradientTier =
    "px-1.5 py-0.5 rounded text-[10px] font-bold uppercase tracking-wider tier-badge-gradient shadow-sm";
constexpr const char* kCounter = "flex items-center gap-1 text-[10px] font-medium text-slate-500 dark:text-slate-400";
constexpr const char* kUnlimited = "flex items-center gap-1 text-[10px] font-medium text-amber-600 dark:text-amber-500";
// Path data tells the icons apart. The request counter and the unlimited badge share this one, so
// their class and text have to distinguish them.
constexpr const char* kLightning = "M13 10V3L4 14h7v7l9-11h-7z";
constexpr const char* kStack =
    "M19 11H5m14 0a2 2 0 012 2v6a2 2 0 01-2 2H5a2 2 0 01-2-2v-6a2 2 0 012-2m14 0V9a2 2 0 00-2-2M5 11V9a2 2 0 012-2m0 0V5a2 2 0 012-2h6a2 2 0 012 2v2M7 7h10";

// Only the horizontal position is set, because the widths depend on nothing else.
testing_support::EventDetails pointer_at(double client_x)
{
    testing_support::EventDetails details;
    details.client_x = client_x;
    return details;
}

// Buttons are numbered as in DOM mouse events: 0 is the left one, 2 the right one.
testing_support::EventDetails pressed_with(int button)
{
    testing_support::EventDetails details;
    details.button = button;
    return details;
}

// Records what the layout asks of its window.
class RecordingShell final : public platform::WindowShell {
public:
    // Counts the request and moves nothing, so a test can tell one request from none or from
    // several.
    void start_window_move() override { ++move_requests; }
    bool is_full_screen() const override { return full_screen; }

    bool full_screen = false;
    int move_requests = 0;
};

std::string attr(const MountedNode& node, std::string_view name)
{
    // A missing attribute reads as "<absent>", which keeps it distinct from one that is present
    // but empty, such as disabled on a button.
    const auto* value = node.attribute(name);
    return value ? value->str() : std::string("<absent>");
}

// Names come in stored order, so comparisons against this list check the order of the attributes
// as well as their presence.
std::vector<std::string> attribute_names(const MountedNode& node)
{
    std::vector<std::string> names;
    for (const auto& attribute : node.element->attributes)
        names.push_back(attribute.name.str());
    return names;
}

// The layout mounted in a headless page, with its window shell and the lookups the tests share.
class Screen {
public:
    Screen()
    {
        // The shell is registered before the mount, so it is already available when the layout is
        // built.
        ui.runtime().provide<platform::WindowShell>(shell);
        ui.mount(framework::component<MainLayout>());
    }

    const MountedNode& outer()
    {
        const auto* node = ui.by_class(kOuter);
        return node ? *node : *ui.by_class(kOuterResizing);
    }
    // Handles come in document order: index 0 is the border between grid and scripts, index 1 the
    // one between scripts and chat.
    std::vector<const MountedNode*> handles()
    {
        return ui.find_all([](const MountedNode& node) {
            const auto* value = node.attribute("class");
            return value && value->view() == kHandle;
        });
    }
    std::string script_style() { return attr(*ui.by_class(kScriptPane), "style"); }
    std::string chat_style() { return attr(*ui.by_class(kChatPane), "style"); }

    // Presses handle `index` at `from`, then moves over the window to each x of `path`; the
    // button stays down.
    void drag(std::size_t index, double from, const std::vector<double>& path)
    {
        // at() throws if the handle is missing, so a broken layout fails the test instead of
        // reading past the vector.
        ui.fire(*handles().at(index), "mousedown", pointer_at(from));
        // Moves fire on the grid pane and not on the pressed handle, since a real pointer soon
        // leaves that thin strip. The drag must therefore be followed from an element that
        // encloses both. Each event looks the pane up again.
        for (double x : path)
            ui.fire(*ui.by_class(kGridPane), "mousemove", pointer_at(x));
    }
    void release(double x) { ui.fire(*ui.by_class(kGridPane), "mouseup", pointer_at(x)); }

    // This is the very signal the dialog received through its props, so a write here acts like the
    // dialog changing its own visibility.
    framework::Signal<bool>& settings_flag() { return *instance_of<SettingsModal>(ui.root())->props().visible; }

    // Declared before the page, so it is destroyed after it and the mounted layout never outlives
    // its window.
    RecordingShell shell;
    TestUi ui;
};

class MainLayoutTest : public ::testing::Test {
protected:
    // Settings and language are shared by the whole process and outlive a Screen. Resetting them
    // first gives the initial render the defaults that the tests expect.
    void SetUp() override { reset_shared_state(); }
    // Runs after the test body has ended, so its Screen is already unmounted, and leaves nothing
    // behind for tests outside this fixture.
    void TearDown() override { reset_shared_state(); }

    static void reset_shared_state()
    {
        shared_settings().set(AppSettings{});
        current_language().set("en");
    }
};

TEST_F(MainLayoutTest, BuildsTheScreenInDocumentOrder)
{
    Screen screen;
    auto& ui = screen.ui;
    // The dialog comes first, beside the outer div.
    const auto top = element_children(ui.root());
    ASSERT_EQ(top.size(), 1u) << "the hidden dialog renders nothing";
    // The component can be found although it renders no element, because the lookup goes by
    // instance and not by markup.
    const auto* modal = instance_of<SettingsModal>(ui.root());
    ASSERT_NE(modal, nullptr);
    EXPECT_FALSE(modal->props().visible->peek());
    EXPECT_EQ(attr(*top[0], "class"), kOuter);

    const auto outer_children = element_children(*top[0]);
    ASSERT_EQ(outer_children.size(), 2u);
    const auto& header = *outer_children[0];
    EXPECT_EQ(attr(header, "class"), kHeader);

    const auto header_children = element_children(header);
    ASSERT_EQ(header_children.size(), 3u);
    EXPECT_EQ(attr(*header_children[0], "class"), "pl-20");
    EXPECT_TRUE(header_children[0]->children.empty());
    EXPECT_EQ(attr(*header_children[1], "class"), kCaption);
    EXPECT_EQ(attr(*header_children[1], "style"),
        "position: absolute; left: 50%; transform: translateX(-50%); white-space: nowrap;");
    const auto caption = element_children(*header_children[1]);
    ASSERT_EQ(caption.size(), 2u);
    EXPECT_EQ(caption[0]->tag(), "span");
    EXPECT_EQ(attr(*caption[0], "class"), "text-slate-400");
    EXPECT_EQ(caption[0]->text_content(), "Project");
    EXPECT_EQ(attr(*caption[1], "class"), "text-slate-800 dark:text-gray-100");
    EXPECT_EQ(caption[1]->text_content(), "Untitled Analysis");

    const auto& controls = *header_children[2];
    EXPECT_EQ(attr(controls, "class"), kControls);
    const auto control_children = element_children(controls);
    ASSERT_EQ(control_children.size(), 3u);
    EXPECT_EQ(attr(*control_children[0], "class"), kBadges);
    // Undo and redo, both disabled while nothing has changed the data, then the steps taken.
    auto moves = element_children(*control_children[1]);
    // The group holds three elements, but only the first two are buttons. The third wraps the step
    // count and has its title on a child.
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(attr(*moves[0], "title"), "Undo (Ctrl+Z)");
    EXPECT_EQ(attr(*moves[1], "title"), "Redo (Ctrl+Shift+Z)");
    EXPECT_EQ(attr(*element_children(*moves[2])[0], "title"), "Steps taken");
    // Drops the step count so that the loop checks just undo and redo.
    moves.pop_back();
    for (const auto* move : moves) {
        EXPECT_EQ(move->tag(), "button");
        // A boolean attribute is on when present, even with an empty value. An enabled button
        // would give "<absent>" here.
        EXPECT_EQ(attr(*move, "disabled"), "");
    }
    const auto& button = *control_children[2];
    EXPECT_EQ(button.tag(), "button");
    EXPECT_EQ(attr(button, "class"), kSettingsButton);
    EXPECT_EQ(attr(button, "title"), "Settings");

    const auto icon = element_children(button);
    ASSERT_EQ(icon.size(), 1u);
    EXPECT_EQ(icon[0]->tag(), "svg");
    // The order matters here: this icon has stroke before viewBox, while the badge icons have them
    // the other way round.
    EXPECT_EQ(
        attribute_names(*icon[0]), (std::vector<std::string>{"class", "fill", "stroke", "viewBox", "stroke-width"}));
    EXPECT_EQ(attr(*icon[0], "class"), "w-5 h-5");
    EXPECT_EQ(attr(*icon[0], "fill"), "none");
    EXPECT_EQ(attr(*icon[0], "stroke"), "currentColor");
    EXPECT_EQ(attr(*icon[0], "viewBox"), "0 0 24 24");
    EXPECT_EQ(attr(*icon[0], "stroke-width"), "1.5");
    const auto paths = element_children(*icon[0]);
    ASSERT_EQ(paths.size(), 2u);
    for (const auto* path : paths) {
        EXPECT_EQ(path->tag(), "path");
        EXPECT_EQ(attr(*path, "stroke-linecap"), "round");
        EXPECT_EQ(attr(*path, "stroke-linejoin"), "round");
    }
    EXPECT_EQ(attr(*paths[0], "d"),
        "M10.325 4.317c.426-1.756 2.924-1.756 3.35 0a1.724 1.724 0 002.573 1.066c1.543-.94 3.31.826 2.37 2.37a1.724 1.724 0 001.065 2.572c1.756.426 1.756 2.924 0 3.35a1.724 1.724 0 00-1.066 2.573c.94 1.543-.826 3.31-2.37 2.37a1.724 1.724 0 00-2.572 1.065c-.426 1.756-2.924 1.756-3.35 0a1.724 1.724 0 00-2.573-1.066c-1.543.94-3.31-.826-2.37-2.37a1.724 1.724 0 00-1.065-2.572c-1.756-.426-1.756-2.924 0-3.35a1.724 1.724 0 001.066-2.573c-.94-1.543.826-3.31 2.37-2.37.996.608 2.296.07 2.572-1.065z");
    EXPECT_EQ(attr(*paths[1], "d"), "M15 12a3 3 0 11-6 0 3 3 0 016 0z");

    const auto& body = *outer_children[1];
    EXPECT_EQ(attr(body, "class"), "flex-1 flex overflow-hidden");
    const auto body_children = element_children(body);
    ASSERT_EQ(body_children.size(), 1u);
    EXPECT_EQ(
        attr(*body_children[0], "class"), "flex-1 flex h-full overflow-hidden relative bg-white dark:bg-slate-900");
    const auto panes = element_children(*body_children[0]);
    // Grid, handle, scripts, handle, chat: the handles are at the odd indexes, each directly left
    // of the pane it resizes.
    ASSERT_EQ(panes.size(), 5u);
    EXPECT_EQ(attr(*panes[0], "class"), kGridPane);
    EXPECT_EQ(attr(*panes[1], "class"), kHandle);
    EXPECT_EQ(attribute_names(*panes[2]), (std::vector<std::string>{"style", "class"}));
    EXPECT_EQ(attr(*panes[2], "class"), kScriptPane);
    // The starting widths, 200 here and 350 for chat, are the base of the sums in the drag tests.
    // flex-shrink: 0 keeps the width as set, while the grid's flex-1 takes up the remaining space.
    EXPECT_EQ(attr(*panes[2], "style"), "width: 200px; flex-shrink: 0;");
    EXPECT_EQ(attr(*panes[3], "class"), kHandle);
    EXPECT_EQ(attr(*panes[4], "class"), kChatPane);
    EXPECT_EQ(attr(*panes[4], "style"), "width: 350px; flex-shrink: 0;");

    // Each pane holds its component.
    EXPECT_NE(instance_of<DataGrid>(*panes[0]), nullptr);
    // The search is limited to this pane's subtree, so a component placed in the wrong pane is not
    // found.
    EXPECT_NE(instance_of<ScriptLibrary>(*panes[2]), nullptr);
    EXPECT_NE(instance_of<ChatPanel>(*panes[4]), nullptr);
}

TEST_F(MainLayoutTest, LanguageSwitchTranslatesTheHeader)
{
    Screen screen;
    auto& ui = screen.ui;
    // Changes the language of a mounted screen, so the texts have to update in place. settle()
    // must come before the lookups, or they could still meet the old texts.
    current_language().set("zh");
    ui.settle();
    EXPECT_NE(ui.by_text("项目", "span"), nullptr);
    EXPECT_NE(ui.by_text("未命名分析", "span"), nullptr);
    EXPECT_EQ(attr(*ui.by_class(kSettingsButton), "title"), "设置");
    // Nobody is signed in after the fixture's reset, so the guest badge is the one to be
    // translated.
    EXPECT_NE(ui.by_text("未登录", "span"), nullptr);

    // Switching back shows that the texts follow the current language both ways.
    current_language().set("en");
    ui.settle();
    EXPECT_NE(ui.by_text("Project", "span"), nullptr);
    EXPECT_EQ(attr(*ui.by_class(kSettingsButton), "title"), "Settings");
}

// One rendered badge: its tag, class, title, text and, for the counter badges, its icon.
struct Badge {
    std::string tag;
    std::string cls;
    std::string title;
    std::string text;
    std::string icon_class;
    std::string icon_path;

    // Compares all six fields, which lets a whole row of badges be checked with one vector
    // comparison.
    bool operator==(const Badge&) const = default;
};

// GoogleTest uses this to print badges in a failed comparison. The path data is left out of the
// text, so two badges that differ only there print alike.
std::ostream& operator<<(std::ostream& out, const Badge& badge)
{
    return out << "<" << badge.tag << " class='" << badge.cls << "' title='" << badge.title << "' icon='"
               << badge.icon_class << "'>" << badge.text;
}

Badge describe(const MountedNode& node)
{
    // The text is gathered from the whole subtree, so a counter yields "2 / 5" although the words
    // sit in an inner span. The icon fields stay empty for the caller to fill in when there is an
    // icon.
    Badge badge{std::string(node.tag()), attr(node, "class"), attr(node, "title"), node.text_content(), "", ""};
    return badge;
}

struct BadgeCase {
    const char* name;
    AppSettings settings;
    const char* language;
    std::vector<Badge> expected;
};

AppSettings signed_in(const char* tier, std::uint32_t used, std::uint32_t limit, std::uint32_t pool)
{
    AppSettings settings;
    // The licence key is what makes an account count as signed in: clearing it alone brings the
    // guest badge back.
    settings.license_key = "key-1";
    settings.email = "a@b.c";
    settings.tier = tier;
    settings.daily_requests_used = used;
    settings.daily_requests_limit = limit;
    settings.pool_remaining = pool;
    return settings;
}

TEST_F(MainLayoutTest, AccountBadgesFollowTheSharedSettings)
{
    const Badge guest{"span", kGuestBadge, "<absent>", "Guest", "", ""};
    const auto counter = [](std::string title, std::string text) {
        return Badge{"div", kCounter, std::move(title), std::move(text), "w-3 h-3 text-amber-500", kLightning};
    };
    const auto pool = [](std::string title, std::string text) {
        return Badge{"div", kCounter, std::move(title), std::move(text), "w-3 h-3 text-blue-500", kStack};
    };
    // Keeps tier, email and all counts and removes only the key, to show that none of the others
    // is displayed without it.
    AppSettings signed_out_with_counts = signed_in("pro", 3, 9, 4);
    signed_out_with_counts.license_key.clear();

    // Exactly "starter" and "free" get the plain style; other tiers, "Starter" included, get the
    // gradient. English shows the tier's raw name. "developer" shows ∞ in place of its numbers,
    // even with 7 used of 5. The pool badge appears only above zero. 4294967295 is the largest
    // 32-bit unsigned value, which a signed conversion would print as -1.
    const BadgeCase cases[] = {
        {"defaults", AppSettings{}, "en", {guest}},
        {"signed out, Chinese", AppSettings{}, "zh", {{"span", kGuestBadge, "<absent>", "未登录", "", ""}}},
        {"signed out ignores account fields", signed_out_with_counts, "en", {guest}},
        {"starter", signed_in("starter", 2, 5, 0), "en",
            {{"span", kPlainTier, "<absent>", "starter", "", ""}, counter("Daily Requests Used / Limit", "2 / 5")}},
        {"starter, Chinese", signed_in("starter", 0, 5, 0), "zh",
            {{"span", kPlainTier, "<absent>", "入门版", "", ""}, counter("Daily Requests Used / Limit", "0 / 5")}},
        {"free", signed_in("free", 5, 5, 0), "en",
            {{"span", kPlainTier, "<absent>", "free", "", ""}, counter("Daily Requests Used / Limit", "5 / 5")}},
        {"Starter is not starter", signed_in("Starter", 1, 5, 0), "en",
            {{"span", kGradientTier, "<absent>", "Starter", "", ""}, counter("Daily Requests Used / Limit", "1 / 5")}},
        {"pro, Chinese", signed_in("pro", 12, 100, 0), "zh",
            {{"span", kGradientTier, "<absent>", "专业版", "", ""}, counter("Daily Requests Used / Limit", "12 / 100")}},
        {"developer", signed_in("developer", 7, 5, 0), "en",
            {{"span", kGradientTier, "<absent>", "developer", "", ""},
                {"div", kUnlimited, "<absent>", "∞", "w-3 h-3", kLightning}}},
        {"pool shown when non-zero", signed_in("elite", 4294967295u, 4294967295u, 1), "en",
            {{"span", kGradientTier, "<absent>", "elite", "", ""},
                counter("Daily Requests Used / Limit", "4294967295 / 4294967295"), pool("Request Pool", "1")}},
        {"pool, Chinese", signed_in("elite", 0, 5, 250), "zh",
            {{"span", kGradientTier, "<absent>", "精英版", "", ""}, counter("Daily Requests Used / Limit", "0 / 5"),
                pool("额外点数池", "250")}},
        {"developer with pool", signed_in("developer", 0, 0, 3), "en",
            {{"span", kGradientTier, "<absent>", "developer", "", ""},
                {"div", kUnlimited, "<absent>", "∞", "w-3 h-3", kLightning}, pool("Request Pool", "3")}},
    };
    // One screen serves all cases, so each is also a change from the one before. Going from
    // "developer with pool" back to fewer badges, or from one language to another, must leave no
    // stale badge behind.
    Screen screen;
    auto& ui = screen.ui;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shared_settings().set(c.settings);
        current_language().set(c.language);
        // Both signals are set before settling, so the badges are read only once settings and
        // language belong to the same case.
        ui.settle();
        std::vector<Badge> shown;
        for (const auto* node : element_children(*ui.by_class(kBadges))) {
            Badge badge = describe(*node);
            // Only badges with a counter or ∞ start with an svg. Guest and tier badges skip this
            // block and keep empty icon fields, as their expected values have.
            if (const auto inner = element_children(*node); !inner.empty() && inner[0]->tag() == "svg") {
                const auto& icon = *inner[0];
                EXPECT_EQ(attribute_names(icon),
                    (std::vector<std::string>{"class", "fill", "viewBox", "stroke", "stroke-width"}));
                EXPECT_EQ(attr(icon, "fill"), "none");
                EXPECT_EQ(attr(icon, "viewBox"), "0 0 24 24");
                EXPECT_EQ(attr(icon, "stroke"), "currentColor");
                EXPECT_EQ(attr(icon, "stroke-width"), "2");
                badge.icon_class = attr(icon, "class");
                const auto path = element_children(icon);
                // With any other number of paths icon_path stays empty, so the final comparison
                // fails against the expected icon and nothing is indexed out of range.
                if (path.size() == 1) {
                    badge.icon_path = attr(*path[0], "d");
                    EXPECT_EQ(attribute_names(*path[0]),
                        (std::vector<std::string>{"stroke-linecap", "stroke-linejoin", "d"}));
                }
                EXPECT_EQ(inner.size(), 2u);
                EXPECT_EQ(inner.back()->tag(), "span");
            }
            shown.push_back(std::move(badge));
        }
        // Vector equality also covers the number of badges and their order: tier, then requests,
        // then pool.
        EXPECT_EQ(shown, c.expected);
    }
}

TEST_F(MainLayoutTest, PaneWidthStyleUsesTheShortestDecimalForm)
{
    struct Case {
        double width;
        const char* expected;
    };
    // The expected text is the shortest one that reads back as the same double. 200.0 loses its
    // fraction entirely, while 0.1 + 0.2 is not the double nearest to 0.3 and needs all 17 digits.
    const Case cases[] = {
        {200.0, "width: 200px; flex-shrink: 0;"},
        {212.5, "width: 212.5px; flex-shrink: 0;"},
        {350.0, "width: 350px; flex-shrink: 0;"},
        {180.25, "width: 180.25px; flex-shrink: 0;"},
        {0.1 + 0.2, "width: 0.30000000000000004px; flex-shrink: 0;"},
        {1.0 / 3.0, "width: 0.3333333333333333px; flex-shrink: 0;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pane_width_style(c.width), c.expected) << c.width;
}

struct DragCase {
    const char* name;
    // Index into Screen::handles(): 0 resizes the script pane, 1 the chat pane.
    int handle;
    double from;
    std::vector<double> path;
    const char* script_style;
    const char* chat_style;
};

TEST_F(MainLayoutTest, BorderDragsResizeWithinTheLimits)
{
    // The new width is the width at the press plus the travel to the left, kept within 180 to 350
    // for scripts and 250 to 600 for chat. From 600 to 650 gives 200 - 50 = 150, raised to 180.
    // From 900 to -100 gives 350 + 1000 = 1350, cut to 600. Travel counts from the press and not
    // from the last move: 700, 800, 570 ends at 200 + 30 = 230, with nothing lost at the limit.
    const DragCase cases[] = {
        {"chat handle 1000 px left stops at 600", 1, 900, {-100}, "width: 200px; flex-shrink: 0;",
            "width: 600px; flex-shrink: 0;"},
        {"chat handle far right stops at 250", 1, 900, {5000}, "width: 200px; flex-shrink: 0;",
            "width: 250px; flex-shrink: 0;"},
        {"script handle 50 px right stops at 180", 0, 600, {650}, "width: 180px; flex-shrink: 0;",
            "width: 350px; flex-shrink: 0;"},
        {"script handle 100 px left", 0, 600, {500}, "width: 300px; flex-shrink: 0;", "width: 350px; flex-shrink: 0;"},
        {"script handle far left stops at 350", 0, 600, {0}, "width: 350px; flex-shrink: 0;",
            "width: 350px; flex-shrink: 0;"},
        {"fractional travel", 0, 600.25, {587.75}, "width: 212.5px; flex-shrink: 0;", "width: 350px; flex-shrink: 0;"},
        {"follows every move", 1, 900, {890, 880, 870}, "width: 200px; flex-shrink: 0;",
            "width: 380px; flex-shrink: 0;"},
        {"back from a limit resumes under the pointer", 0, 600, {700, 800, 570}, "width: 230px; flex-shrink: 0;",
            "width: 350px; flex-shrink: 0;"},
        {"back to the start", 1, 900, {100, 900}, "width: 200px; flex-shrink: 0;", "width: 350px; flex-shrink: 0;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen for each case, so every drag begins at 200 and 350.
        Screen screen;
        screen.drag(c.handle, c.from, c.path);
        EXPECT_EQ(screen.script_style(), c.script_style);
        EXPECT_EQ(screen.chat_style(), c.chat_style);
        // Letting go keeps the widths.
        screen.release(c.path.back());
        EXPECT_EQ(screen.script_style(), c.script_style);
        EXPECT_EQ(screen.chat_style(), c.chat_style);
    }
}

TEST_F(MainLayoutTest, ADragSwitchesTheWindowToTheResizeLookUntilRelease)
{
    Screen screen;
    auto& ui = screen.ui;
    ASSERT_NE(ui.by_class(kOuter), nullptr);

    // An empty path means a press without a move, which alone must already switch the look.
    screen.drag(0, 600, {});
    EXPECT_EQ(ui.by_class(kOuter), nullptr);
    EXPECT_NE(ui.by_class(kOuterResizing), nullptr);

    screen.drag(1, 900, {880}); // a second press starts afresh from the current widths
    // The second press, made without a release between, replaces the first drag: 350 + (900 - 880)
    // = 370 for chat. Scripts stay at 200, since the 880 is no longer measured from the first
    // press at 600.
    EXPECT_EQ(screen.chat_style(), "width: 370px; flex-shrink: 0;");
    EXPECT_EQ(screen.script_style(), "width: 200px; flex-shrink: 0;");

    screen.release(880);
    EXPECT_NE(ui.by_class(kOuter), nullptr);
    EXPECT_EQ(ui.by_class(kOuterResizing), nullptr);

    // Without a drag, moves change nothing.
    ui.fire(*ui.by_class(kGridPane), "mousemove", pointer_at(0));
    // Tried on two panes and with far-off positions, so a drag that was still active would push
    // the widths to their limits.
    ui.fire(*ui.by_class(kChatPane), "mousemove", pointer_at(2000));
    EXPECT_EQ(screen.chat_style(), "width: 370px; flex-shrink: 0;");
    EXPECT_EQ(screen.script_style(), "width: 200px; flex-shrink: 0;");

    // A new drag starts from the widths the last one left.
    screen.drag(1, 500, {520});
    // 370 - (520 - 500) = 350. Had the drag started from the initial 350, the result would be 330.
    EXPECT_EQ(screen.chat_style(), "width: 350px; flex-shrink: 0;");
}

TEST_F(MainLayoutTest, OnlyTheLayoutRendersDuringADrag)
{
    Screen screen;
    const auto& root = screen.ui.root();
    const auto* layout = instance_of<MainLayout>(root);
    // Held as base pointers so that four different component types fit one array. The pointers
    // also serve below to recognise the same instances.
    const framework::Component* panes[] = {instance_of<DataGrid>(root), instance_of<ScriptLibrary>(root),
        instance_of<ChatPanel>(root), instance_of<SettingsModal>(root)};
    // Counted from here, so renders caused by mounting do not enter the sum.
    const auto layout_renders = layout->render_count();

    // The first drag makes 1 press, 4 moves and 1 release, the second 1 press, 2 moves and 1
    // release: 6 + 4 = 10 renders. No width reaches a limit (scripts end at 240, chat at 550), so
    // each move brings a new value.
    screen.drag(0, 600, {590, 580, 570, 560});
    screen.release(560);
    screen.drag(1, 900, {800, 700});
    screen.release(700);

    // Every press, move and release above wrote the layout's state.
    EXPECT_EQ(layout->render_count(), layout_renders + 10);
    for (const auto* pane : panes)
        EXPECT_EQ(pane->render_count(), 1u);
    // An equal pointer means the pane was kept and not rebuilt. Rebuilding would lose the state it
    // holds.
    EXPECT_EQ(instance_of<DataGrid>(root), panes[0]) << "the panes keep their instances";
    EXPECT_EQ(instance_of<ChatPanel>(root), panes[2]);
}

struct MoveCase {
    const char* name;
    bool full_screen;
    int button;
    // Finds the pressed element.
    const MountedNode* (*target)(TestUi&);
    // Requests expected from a single press, so 1 also rules out a second request as the event
    // passes through nested elements.
    int expected_moves;
};

TEST_F(MainLayoutTest, PressingTheHeaderMovesTheWindowOutsideTheControls)
{
    // The lookups capture nothing, which lets them convert to the plain function pointer in
    // MoveCase. They are functions because every case mounts its own screen, whose elements do not
    // exist yet when the table is built.
    const auto header = [](TestUi& ui) { return ui.by_class(kHeader); };
    const auto spacer = [](TestUi& ui) { return ui.by_class("pl-20"); };
    const auto caption = [](TestUi& ui) { return ui.by_text("Untitled Analysis", "span"); };
    const auto controls = [](TestUi& ui) { return ui.by_class(kControls); };
    const auto badge = [](TestUi& ui) { return ui.by_text("Guest", "span"); };
    const auto button = [](TestUi& ui) { return ui.by_class(kSettingsButton); };
    const auto icon = [](TestUi& ui) { return ui.find([](const MountedNode& node) { return node.tag() == "path"; }); };
    const auto handle = [](TestUi& ui) { return ui.by_class(kHandle); };
    // A press on the caption reaches the header from inside and moves the window, with the right
    // button too. Anything within the controls, down to an icon's path, asks for no move. The
    // border handle lies outside the header, and full screen suppresses the move everywhere.
    const MoveCase cases[] = {
        {"header", false, 0, header, 1},
        {"left spacer", false, 0, spacer, 1},
        {"caption", false, 0, caption, 1},
        {"caption, right button", false, 2, caption, 1},
        {"controls", false, 0, controls, 0},
        {"badge", false, 0, badge, 0},
        {"settings button", false, 0, button, 0},
        {"settings icon", false, 0, icon, 0},
        {"border handle", false, 0, handle, 0},
        {"header in full screen", true, 0, header, 0},
        {"caption in full screen", true, 0, caption, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        // Set after the mount and without notifying anyone, so the layout has to ask for the
        // full-screen state at the press and cannot rely on what it saw while rendering.
        screen.shell.full_screen = c.full_screen;
        const auto* target = c.target(screen.ui);
        ASSERT_NE(target, nullptr);
        screen.ui.fire(*target, "mousedown", pressed_with(c.button));
        EXPECT_EQ(screen.shell.move_requests, c.expected_moves);
    }
}

TEST_F(MainLayoutTest, TheSettingsButtonShowsTheDialogWithoutMovingTheWindow)
{
    Screen screen;
    auto& ui = screen.ui;
    const auto* modal = instance_of<SettingsModal>(ui.root());
    ASSERT_FALSE(screen.settings_flag().peek());

    const auto* button = ui.by_class(kSettingsButton);
    // Sends the full sequence of a real click. It is the mousedown that could start a window move,
    // so a bare click would not test that part.
    ui.fire(*button, "mousedown");
    ui.fire(*button, "mouseup");
    ui.click(*button);

    EXPECT_TRUE(screen.settings_flag().peek());
    EXPECT_EQ(screen.shell.move_requests, 0);
    // The same instance before and after shows that the button only flips the flag and does not
    // mount a new dialog.
    EXPECT_EQ(instance_of<SettingsModal>(ui.root()), modal) << "the dialog is always in the tree";

    // The dialog closes itself by clearing the flag; the button opens it again.
    screen.settings_flag().set(false);
    ui.settle();
    // Looks the button up again after the re-render, and shows that opening works more than once.
    ui.click(*ui.by_class(kSettingsButton));
    EXPECT_TRUE(screen.settings_flag().peek());
}

} // namespace
} // namespace vellora
