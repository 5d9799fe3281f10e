// The English-to-Chinese lookup: exact first-match on the key, only "zh" selects Chinese, and a
// component that translates while rendering follows the interface language.
#include "app_state/shared_state.h"
#include "app_state/translation.h"
#include "framework/component.h"
#include "support/test_page.h"
#include "text/translation_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vellora {
namespace {

using testing_support::instance_of;

// The interface language is shared by the whole program, so it is put back to English on both
// sides of each test. A test that stops early while in Chinese then cannot change the outcome of
// the next one.
class Translation : public ::testing::Test {
protected:
    void SetUp() override { current_language().set("en"); }
    void TearDown() override { current_language().set("en"); }
};

// A row whose expected text equals its key states that the lookup falls back to the key itself.
struct LookupCase {
    const char* language;
    const char* key;
    const char* expected;
};

// Covers both ways to get the key back unchanged: the language is not exactly "zh", or the table
// has no entry for the key.
TEST_F(Translation, LooksUpExactKeysOnlyInChinese)
{
    // "Vellora Greeting" in English comes back as the bare key, although its Chinese entry is a
    // full greeting: the table has no separate English wording. Of the tier names here only
    // "elite" has an entry, so "developer" and "free" stay as they are even in Chinese.
    const LookupCase cases[] = {
        {"zh", "Settings", "设置"},
        {"zh", "settings", "settings"},   // case is part of the key
        {"zh", "Settings ", "Settings "}, // so is a trailing space
        {"zh", "Thinking", "Thinking"},   // and the ellipsis
        {"zh", "Thinking...", "思考中..."},
        {"zh", "Check your email...", "Check your email..."}, // no entry
        {"zh", "Daily Requests Used / Limit", "Daily Requests Used / Limit"},
        {"zh", "", ""},
        {"zh", "elite", "精英版"}, // tier labels
        {"zh", "developer", "developer"},
        {"zh", "free", "free"},
        {"en", "Vellora Greeting", "Vellora Greeting"},
        {"en", "Settings", "Settings"},
        {"ZH", "Settings", "Settings"}, // codes differing in case or region
        {"Zh", "Settings", "Settings"},
        {"zh-CN", "Settings", "Settings"},
        {"zh_CN", "Settings", "Settings"},
        {" zh", "Settings", "Settings"},
        {"", "Settings", "Settings"},
        {"fr", "Settings", "Settings"},
    };
    for (const auto& c : cases) {
        // Set anew for every row, so rows can be added or reordered freely. No settling is needed,
        // because t() is called directly and no component has to render.
        current_language().set(c.language);
        EXPECT_EQ(t(c.key), c.expected) << "language '" << c.language << "', key '" << c.key << "'";
    }
}

// The whole table as the product shows it; a typo in either column shows up here.
const std::vector<std::pair<std::string, std::string>>& expected_table()
{
    // Rows are compared by position, so an entry added to the product table belongs at the same
    // place here. Keys match character for character: "rows" and "Rows" are separate entries, and
    // "Loading..." ends in three dots while "Save chart…" ends in a single ellipsis character.
    // Names in braces must appear unchanged in both columns but may change order: "{shown} of
    // {total} rows" puts {total} first in Chinese.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"Settings", "设置"},
        {"Language", "语言"},
        {"Close", "关闭"},
        {"Chat", "智能对话"},
        {"Export", "导出结果"},
        {"Project", "项目"},
        {"Untitled Analysis", "未命名分析"},
        {"Scripts", "自动化指令"},
        {"Thinking...", "思考中..."},
        {"Type a message...", "输入消息进行指令分析..."},
        {"Data", "原始数据"},
        {"Search data...", "搜索数据..."},
        {"Open File", "打开文件"},
        {"Loading...", "加载中..."},
        {"Search scripts...", "搜索自动化指令..."},
        {"Run", "执行"},
        {"Running...", "执行中..."},
        {"rows", "行"},
        {"rows (Filtered)", "行 (已过滤)"},
        {"Ready", "就绪"},
        {"Error", "错误"},
        {"No matching records found", "未找到匹配记录"},
        {"Load Sample Data", "加载示例数据"},
        {"Calculate Mean", "计算平均值"},
        {"Open a file to start analysis", "请打开或拖入文件开始智能分析"},
        {"No Data Loaded", "暂无数据"},
        {"Login with Magic Link", "邮箱免密登录"},
        {"Enter your email", "输入您的邮箱"},
        {"Tier", "会员等级"},
        {"Vellora Greeting", "👋你好！我是 Vellora AI。请先加载一个表格文件，我可以为您自动完成数据清洗、分析和绘图。"},
        {"Confirm Delete", "确认删除"},
        {"Are you sure you want to delete this script?", "您确定要删除此指令吗？"},
        {"Request Pool", "额外点数池"},
        {"Guest", "未登录"},
        {"Please log in to use AI features.", "请先登录以使用 AI 功能。"},
        {"User Account", "用户账号"},
        {"Logout", "退出登录"},
        {"Pool", "点数池"},
        {"starter", "入门版"},
        {"pro", "专业版"},
        {"elite", "精英版"},
        {"Execution Failed", "执行失败"},
        {"Exporting...", "导出中..."},
        {"more columns", "列未显示"},
        {"computed on the Dask cluster", "在 Dask 集群上计算"},
        {"Compute large tables on:", "大表格的计算位置："},
        {"this computer", "本机"},
        {"a Dask cluster at", "Dask 集群，地址"},
        {"Dask cluster address", "Dask 集群地址"},
        {"Open on the cluster:", "在集群上打开："},
        {"files larger than a quarter of the memory", "大于内存四分之一的文件"},
        {"every file", "所有文件"},
        {"Asking the cluster...", "正在询问集群..."},
        {"The cluster at {address} answers: {workers} workers.", "{address} 的集群已响应：{workers} 个工作进程。"},
        {"Check the cluster", "检查集群"},
        {"Stop", "停止"},
        {"Stopping...", "正在停止..."},
        {"Show more", "显示更多"},
        {"Cancel", "取消"},
        {"{shown} of {total} rows (first rows shown)", "共 {total} 行，显示前 {shown} 行"},
        {"{visible} / {shown} of {total} rows (Filtered, first rows shown)",
            "{visible} / {shown} 行 (已过滤)，共 {total} 行，显示前 {shown} 行"},
        {"more rows", "行未显示"},
        {"Save chart…", "保存图表…"},
        {"Chart", "图表"},
        {"PNG image", "PNG 图片"},
        {"SVG image", "SVG 矢量图"},
        {"Could not save the chart:", "无法保存图表："},
        {"Saved to", "已保存到"},
        {"more charts not shown; a reply shows only the first few", "张图表未显示；每条回复只显示前几张"},
        {"charts too large to show", "张图表过大，无法显示"},
        {"Loading cancelled", "已取消加载"},
        {"Searching...", "搜索中..."},
        {"Sorting...", "排序中..."},
        {"Result Not Applied", "结果未应用"},
        {"The table changed while the code ran, so its result was not applied.",
            "代码运行期间表格已更改，因此未应用其结果。"},
        {"Could not open", "无法打开"},
        {"Export cancelled", "已取消导出"},
        {"{done} of {total} read", "已读取 {done} / {total}"},
        {"{done} of {total} unpacked", "已解压 {done} / {total}"},
        {"{done} of {total} rows read", "已读取 {done} / {total} 行"},
        {"{done} of {total} rows written", "已写入 {done} / {total} 行"},
        {"{done} read", "已读取 {done}"},
        {"Sheets", "工作表"},
        {"hidden", "隐藏"},
        {"Progress", "进度"},
        {"Undo (Ctrl+Z)", "撤销 (Ctrl+Z)"},
        {"Redo (Ctrl+Shift+Z)", "重做 (Ctrl+Shift+Z)"},
        {"This change cannot be undone: the table before it is too large to keep",
            "此更改无法撤销：之前的表格太大，无法保留"},
        {"The oldest steps can no longer be undone: earlier tables are kept within a memory budget",
            "最早的步骤已无法撤销：早先的表格只在内存预算内保留"},
        {"Steps taken", "已执行的步骤"},
        {"No steps yet", "暂无步骤"},
        {"Opened", "已打开"},
        {"Current", "当前"},
        {"Undone", "已撤销"},
        {"Show code", "显示代码"},
        {"Hide code", "隐藏代码"},
        {"Go back to here", "回到此处"},
        {"Redo to here", "重做到此处"},
        {"Save steps as script…", "将步骤保存为脚本…"},
        {"Python script", "Python 脚本"},
        {"Saved the steps to", "步骤已保存到"},
        {"Could not save the steps:", "无法保存步骤："},
        {"Run code from the chat:", "运行对话中的代码："},
        {"at once", "立即运行"},
        {"after I review it", "经我审阅后运行"},
        {"With review, a reply's code runs only when you choose Run.",
            "选择审阅后，回复中的代码只在您选择“执行”时运行。"},
        {"Skip", "跳过"},
        {"Nothing runs until you choose Run.", "在您选择“执行”之前不会运行任何代码。"},
        {"Skipped: the code did not run", "已跳过：代码未运行"},
        {"The table is unchanged", "表格未改变"},
        {"Rows", "行数"},
        {"Columns", "列数"},
        {"Columns added", "新增的列"},
        {"Columns removed", "删除的列"},
        {"Same rows and columns; values changed", "行和列不变；数值已更改"},
    };
    return table;
}

TEST_F(Translation, TableHoldsExactlyTheProductTexts)
{
    const auto table = translation_table();
    const auto& expected = expected_table();
    // Has to stop the test on a mismatch, because the loop below uses one index for both tables
    // and would run past the end of the shorter one.
    ASSERT_EQ(table.size(), expected.size());
    // Holds views rather than copies, so it depends on the texts of the table staying in place
    // until the test ends.
    std::set<std::string_view> keys;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].english, expected[i].first) << "row " << i + 1;
        EXPECT_EQ(table[i].chinese, expected[i].second) << "row " << i + 1;
        // insert() reports false for a key already present. Since the first match wins, a second
        // row with the same key could never be shown, and comparing the rows one by one would not
        // reveal that.
        EXPECT_TRUE(keys.insert(table[i].english).second) << "duplicate key " << table[i].english;
    }
}

// Goes through t() instead of reading the table, so it checks the lookup itself for each entry.
// The language changes twice per row, which also shows that no answer is carried over from the
// language before.
TEST_F(Translation, EveryKeyTranslatesInChineseAndStaysInEnglish)
{
    for (const auto& [english, chinese] : expected_table()) {
        current_language().set("zh");
        EXPECT_EQ(t(english), chinese);
        current_language().set("en");
        EXPECT_EQ(t(english), english);
    }
}

// Tries one key with an entry and one without, as both read the language. Called from a plain test
// body there is no rendering component to subscribe.
TEST_F(Translation, ReadingOutsideRenderingSubscribesNobody)
{
    // Compared with an earlier count rather than with zero, so the test does not depend on who
    // else is subscribed.
    const auto before = current_language().subscriber_count();
    (void)t("Settings");
    (void)t("no entry");
    EXPECT_EQ(current_language().subscriber_count(), before);
}

// Shows one translated text; which key is up to the test.
const char* label_key = "Settings";

// Reads label_key afresh on each render, so the test has to set it before mounting. The class name
// is what the test finds the element by.
class Label : public framework::Component {
public:
    framework::Node render() override { return framework::el("span").cls("label").text(t(label_key)); }
};

// The control of the experiment: it never reads the language, so a switch must leave its render
// count at one.
class Untranslated : public framework::Component {
public:
    framework::Node render() override { return framework::el("span").cls("plain").text("fixed"); }
};

// Translates nothing itself, so a language switch gives it no reason to render. A new render of
// Label therefore comes from Label's own subscription and not from its parent.
class Page : public framework::Component {
public:
    framework::Node render() override
    {
        return framework::el("div").children(framework::component<Label>(), framework::component<Untranslated>());
    }
};

TEST_F(Translation, ALanguageSwitchReRendersTranslatingComponentsOnly)
{
    // Whether or not the key has an entry, the component must follow the language: an entry-less
    // key shows the same text, but the read is what keeps the component subscribed.
    for (const char* key : {"Settings", "Daily Requests Used / Limit"}) {
        SCOPED_TRACE(key);
        current_language().set("en");
        label_key = key;
        // A new tree for each key, so render counts start over; it is torn down before the next
        // key is tried.
        testing_support::TestUi ui;
        ui.mount(framework::component<Page>());
        // Both pointers are taken once and read again after each switch, which relies on the
        // runtime keeping the same component instances when they render again.
        const auto* label = instance_of<Label>(ui.root());
        const auto* untranslated = instance_of<Untranslated>(ui.root());
        ASSERT_EQ(ui.with_class("label")->text_content(), key);

        current_language().set("zh");
        // Setting the language alone is not enough to look at the result: settling runs the
        // executor so that the render is done before the counts are read.
        ui.settle();
        // One render for the mount and one for the switch. The exact count also catches a
        // component that renders twice for a single change.
        EXPECT_EQ(label->render_count(), 2u);
        EXPECT_EQ(untranslated->render_count(), 1u);
        // The key is wrapped in std::string because comparing two C strings with == would compare
        // their addresses. The key without an entry is expected to show itself, so for it only the
        // render count proves that the switch arrived.
        EXPECT_EQ(ui.with_class("label")->text_content(), std::string(key) == "Settings" ? "设置" : key);

        current_language().set("en");
        ui.settle();
        // The third render shows that the component is still subscribed after rendering again, not
        // just after its mount.
        EXPECT_EQ(label->render_count(), 3u);
        EXPECT_EQ(ui.with_class("label")->text_content(), key);
    }
}

} // namespace
} // namespace vellora
