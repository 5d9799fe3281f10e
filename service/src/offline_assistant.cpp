#include "offline_assistant.h"

#include "python_literal.h"

#include <algorithm>
#include <array>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora::service {

namespace {

// Longer messages are not requests this assistant knows; not matching them also keeps the regular
// expressions (which backtrack recursively) far from deep inputs.
constexpr std::size_t kLongestUnderstoodMessage = 600;

constexpr char kPlaceholderOpen = '\x01';
constexpr char kPlaceholderClose = '\x02';

// A message made ready for matching: full-width punctuation turned into ASCII, quoted names
// replaced by placeholders (so their contents never meet the patterns), white space collapsed,
// polite openings and closing punctuation dropped.
struct Request {
    std::string text;
    std::vector<std::string> quoted;
    // The same pieces with their quote marks, for a placeholder inside a longer value.
    std::vector<std::string> quoted_as_typed;
};

bool contains_cjk(std::string_view text)
{
    // Lead bytes of U+4E00..U+9FFF, the common CJK ideographs.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0xE4 && c <= 0xE9; });
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

Request prepared_request(std::string_view message)
{
    std::string text(message);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> full_width{{
        {"，", ","},
        {"、", ","},
        {"：", ":"},
        {"；", ";"},
        {"（", "("},
        {"）", ")"},
        {"＞", ">"},
        {"＜", "<"},
        {"＝", "="},
        {"！", "!"},
        {"？", "?"},
        {"。", "."},
        {"　", " "},
        {"≥", ">="},
    }};
    for (const auto& [from, to] : full_width)
        text = replace_all(std::move(text), from, to);
    text = replace_all(std::move(text), "≤", "<=");
    text = replace_all(std::move(text), "≠", "!=");

    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> quotes{{
        {"\"", "\""},
        {"`", "`"},
        {"“", "”"},
        {"‘", "’"},
        {"「", "」"},
        {"'", "'"},
    }};
    Request request;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        for (const auto& [open, close] : quotes) {
            if (text.compare(at, open.size(), open) != 0)
                continue;
            // An apostrophe opens a quote only at the start of a word ("don't" is no quote).
            if (open == "'" && at > 0 && text[at - 1] != ' ' && text[at - 1] != ',' && text[at - 1] != '(')
                continue;
            const auto end = text.find(close, at + open.size());
            if (end == std::string::npos || end == at + open.size())
                continue;
            request.quoted.push_back(text.substr(at + open.size(), end - at - open.size()));
            request.quoted_as_typed.push_back(text.substr(at, end + close.size() - at));
            out += kPlaceholderOpen + std::to_string(request.quoted.size() - 1) + kPlaceholderClose;
            at = end + close.size();
            replaced = true;
            break;
        }
        if (!replaced)
            out += text[at++];
    }

    std::string collapsed;
    for (const char c : out) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (space) {
            if (!collapsed.empty() && collapsed.back() != ' ')
                collapsed += ' ';
        } else {
            collapsed += c;
        }
    }
    collapsed = trimmed(collapsed);
    while (!collapsed.empty() && std::string_view(".!?;").find(collapsed.back()) != std::string_view::npos)
        collapsed = trimmed(collapsed.substr(0, collapsed.size() - 1));

    static const std::regex polite_start(
        R"(^(?:(?:please|pls|can you|could you|would you|kindly|i want to|i'd like to|help me)\s+)+)",
        std::regex::icase);
    static const std::regex polite_end(R"((?:,?\s+please)$)", std::regex::icase);
    collapsed = std::regex_replace(collapsed, polite_start, "");
    collapsed = std::regex_replace(collapsed, polite_end, "");
    for (const std::string_view opening : {"请帮我", "麻烦帮我", "帮我", "请", "麻烦"}) {
        if (collapsed.starts_with(opening)) {
            collapsed = trimmed(collapsed.substr(opening.size()));
            break;
        }
    }
    request.text = collapsed;
    return request;
}

// The name a captured piece stands for: a piece that is one placeholder gives back its quoted text;
// otherwise the piece itself, trimmed, placeholders inside it restored with their quote marks.
std::string resolved(const Request& request, std::string piece)
{
    piece = trimmed(piece);
    if (piece.size() >= 3 && piece.front() == kPlaceholderOpen && piece.back() == kPlaceholderClose &&
        piece.find(kPlaceholderOpen, 1) == std::string::npos)
        return request.quoted.at(std::stoul(piece.substr(1, piece.size() - 2)));
    std::string out;
    for (std::size_t at = 0; at < piece.size();) {
        if (piece[at] == kPlaceholderOpen) {
            const auto close = piece.find(kPlaceholderClose, at);
            const std::size_t index = std::stoul(piece.substr(at + 1, close - at - 1));
            out += request.quoted_as_typed.at(index);
            at = close + 1;
        } else {
            out += piece[at++];
        }
    }
    return out;
}

// A column name captured from a Chinese request, where the name runs up to a keyword: "列" or
// "字段" around it are words, not part of the name (unless quoted).
std::string resolved_column(const Request& request, std::string piece)
{
    piece = trimmed(piece);
    if (!piece.empty() && piece.front() != kPlaceholderOpen) {
        for (const std::string_view word : {"列", "字段"}) {
            if (piece.size() > word.size() && piece.starts_with(word))
                piece = trimmed(piece.substr(word.size()));
            if (piece.size() > word.size() && piece.ends_with(word))
                piece = trimmed(piece.substr(0, piece.size() - word.size()));
        }
    }
    return resolved(request, piece);
}

std::vector<std::string> resolved_list(const Request& request, std::string piece)
{
    static const std::regex separators(R"(\s*(?:,|\band\b|和|以及|及|与)\s*)", std::regex::icase);
    std::vector<std::string> names;
    for (std::sregex_token_iterator part(piece.begin(), piece.end(), separators, -1), end; part != end; ++part) {
        std::string name = resolved_column(request, part->str());
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return names;
}

// A value as Python code: a plain number stays a number, anything else becomes a string literal.
std::string value_code(const std::string& value)
{
    return is_plain_number(value) ? value : python_string_literal(value);
}

std::string quoted_for_text(const std::string& name) { return "\"" + name + "\""; }

std::string joined_names(const std::vector<std::string>& names, std::string_view separator)
{
    std::string text;
    for (const auto& name : names) {
        if (!text.empty())
            text += separator;
        text += quoted_for_text(name);
    }
    return text;
}

std::string list_code(const std::vector<std::string>& names)
{
    std::string code = "[";
    for (const auto& name : names) {
        if (code.size() > 1)
            code += ", ";
        code += python_string_literal(name);
    }
    return code + "]";
}

enum class Language { english, chinese };

struct Recipe {
    std::string explanation_en;
    std::string explanation_zh;
    std::string code;
    std::string title_en;
    std::string title_zh;
    std::string summary_en;
    std::string summary_zh;
};

ChatAnswer answer_from(const Recipe& recipe, Language language)
{
    const std::string& explanation = language == Language::chinese ? recipe.explanation_zh : recipe.explanation_en;
    return ChatAnswer{explanation + "\n\n```python\n" + recipe.code + "\n```", recipe.title_en, recipe.title_zh,
        recipe.summary_en, recipe.summary_zh};
}

// --- the requests ------------------------------------------------------------------------------

Recipe drop_empty_rows()
{
    return {"This removes the rows in which every cell is empty (or only white space).",
        "删除所有单元格都为空（或只有空白）的行。",
        "blank = df.isna() | df.astype(str).apply(lambda column: column.str.strip() == \"\")\n"
        "df = df[~blank.all(axis=1)]",
        "Drop empty rows", "删除空行", "Removed the rows in which every cell is empty.", "已删除所有单元格都为空的行。"};
}

Recipe drop_duplicates()
{
    return {"This removes rows that repeat an earlier row exactly, keeping the first of each.",
        "删除与前面某行完全相同的重复行，每组保留第一行。", "df = df.drop_duplicates()", "Drop duplicate rows",
        "删除重复行", "Removed the rows that exactly repeat an earlier row.", "已删除完全重复的行，保留首次出现的行。"};
}

Recipe sort_by(const std::string& column, bool descending)
{
    const std::string order_en = descending ? "descending" : "ascending";
    const std::string order_zh = descending ? "降序" : "升序";
    return {"This sorts the rows by " + quoted_for_text(column) + " in " + order_en + " order; empty cells go last.",
        "按 " + quoted_for_text(column) + " " + order_zh + "排列所有行，空值排在最后。",
        "df = df.sort_values(by=" + python_string_literal(column) + ", ascending=" + (descending ? "False" : "True") +
            ", kind=\"stable\", na_position=\"last\")",
        "Sort by " + column + " (" + order_en + ")", "按" + column + order_zh + "排序",
        "Sorted the rows by " + quoted_for_text(column) + " in " + order_en + " order.",
        "已按 " + quoted_for_text(column) + " " + order_zh + "排序。"};
}

enum class Comparison { equal, not_equal, greater, greater_or_equal, less, less_or_equal, contains, not_contains };

struct ComparisonText {
    std::string_view python;
    std::string_view english;
    std::string_view chinese;
};

ComparisonText comparison_text(Comparison comparison)
{
    switch (comparison) {
    case Comparison::equal:
        return {"==", "equals", "等于"};
    case Comparison::not_equal:
        return {"!=", "does not equal", "不等于"};
    case Comparison::greater:
        return {">", "is greater than", "大于"};
    case Comparison::greater_or_equal:
        return {">=", "is at least", "大于等于"};
    case Comparison::less:
        return {"<", "is less than", "小于"};
    case Comparison::less_or_equal:
        return {"<=", "is at most", "小于等于"};
    case Comparison::contains:
        return {"", "contains", "包含"};
    case Comparison::not_contains:
        return {"", "does not contain", "不包含"};
    }
    return {};
}

Recipe keep_rows_where(const std::string& column, Comparison comparison, const std::string& value)
{
    const ComparisonText text = comparison_text(comparison);
    const std::string name = python_string_literal(column);
    std::string condition;
    std::string how_en;
    std::string how_zh;
    if (comparison == Comparison::contains || comparison == Comparison::not_contains) {
        condition = std::string(comparison == Comparison::not_contains ? "~" : "") + "df[" + name +
            "].astype(str).str.contains(" + python_string_literal(value) + ", case=False, regex=False)";
        how_en = "Letter case does not matter.";
        how_zh = "不区分大小写。";
    } else if (is_plain_number(value)) {
        condition = "pd.to_numeric(df[" + name + "], errors=\"coerce\") " + std::string(text.python) + " " + value;
        how_en = "The cells are compared as numbers; cells that are not numbers do not match.";
        how_zh = "按数值比较，不是数字的单元格不匹配。";
        if (comparison == Comparison::not_equal)
            how_en = "The cells are compared as numbers.", how_zh = "按数值比较。";
    } else {
        condition =
            "df[" + name + "].astype(str).str.strip() " + std::string(text.python) + " " + python_string_literal(value);
        how_en = "The cells are compared as text.";
        how_zh = "按文本比较。";
    }
    const std::string rule_en = quoted_for_text(column) + " " + std::string(text.english) + " " + value;
    const std::string rule_zh = quoted_for_text(column) + " " + std::string(text.chinese) + " " + value;
    return {"This keeps only the rows where " + rule_en + ". " + how_en, "只保留 " + rule_zh + " 的行。" + how_zh,
        "df = df[" + condition + "]", "Keep rows where " + column + " " + std::string(text.english) + " " + value,
        "保留" + column + std::string(text.chinese) + value + "的行", "Kept the rows where " + rule_en + ".",
        "已保留 " + rule_zh + " 的行。"};
}

Recipe keep_columns(const std::vector<std::string>& columns)
{
    const std::string names_en = joined_names(columns, ", ");
    const std::string names_zh = joined_names(columns, "、");
    return {"This keeps only the columns " + names_en + ", in that order.", "只保留列 " + names_zh + "，按此顺序排列。",
        "df = df[" + list_code(columns) + "]", "Keep columns", "保留指定列", "Kept only the columns " + names_en + ".",
        "已只保留列 " + names_zh + "。"};
}

Recipe drop_columns(const std::vector<std::string>& columns)
{
    const std::string names_en = joined_names(columns, ", ");
    const std::string names_zh = joined_names(columns, "、");
    return {"This removes the columns " + names_en + ".", "删除列 " + names_zh + "。",
        "df = df.drop(columns=" + list_code(columns) + ")", "Remove columns", "删除列",
        "Removed the columns " + names_en + ".", "已删除列 " + names_zh + "。"};
}

Recipe rename_column(const std::string& from, const std::string& to)
{
    return {"This renames the column " + quoted_for_text(from) + " to " + quoted_for_text(to) + ".",
        "把列 " + quoted_for_text(from) + " 重命名为 " + quoted_for_text(to) + "。",
        "df = df.rename(columns={" + python_string_literal(from) + ": " + python_string_literal(to) +
            "}, errors=\"raise\")",
        "Rename " + from + " to " + to, "将" + from + "重命名为" + to,
        "Renamed the column " + quoted_for_text(from) + " to " + quoted_for_text(to) + ".",
        "已将列 " + quoted_for_text(from) + " 重命名为 " + quoted_for_text(to) + "。"};
}

Recipe fill_missing(const std::optional<std::string>& column, const std::string& value)
{
    const std::string shown = is_plain_number(value) ? value : quoted_for_text(value);
    if (!column) {
        return {"This fills every missing cell in the table with " + shown + ".",
            "用 " + shown + " 填充表中所有缺失的单元格。", "df = df.fillna(" + value_code(value) + ")",
            "Fill missing values", "填充缺失值", "Filled the missing cells with " + shown + ".",
            "已用 " + shown + " 填充缺失值。"};
    }
    const std::string name = python_string_literal(*column);
    return {"This fills the missing cells of " + quoted_for_text(*column) + " with " + shown + ".",
        "用 " + shown + " 填充列 " + quoted_for_text(*column) + " 中缺失的单元格。",
        "df[" + name + "] = df[" + name + "].fillna(" + value_code(value) + ")", "Fill missing values in " + *column,
        "填充" + *column + "的缺失值",
        "Filled the missing cells of " + quoted_for_text(*column) + " with " + shown + ".",
        "已用 " + shown + " 填充列 " + quoted_for_text(*column) + " 的缺失值。"};
}

enum class Aggregate { sum, mean, count };

Recipe group_by(const std::string& group, Aggregate aggregate, const std::string& column)
{
    const std::string by = python_string_literal(group);
    const std::string of = python_string_literal(column);
    std::string code;
    std::string what_en;
    std::string what_zh;
    switch (aggregate) {
    case Aggregate::sum:
    case Aggregate::mean:
        code = "values = pd.to_numeric(df[" + of + "], errors=\"coerce\")\n" + "df = values.groupby(df[" + by +
            "], dropna=False)." + (aggregate == Aggregate::sum ? "sum" : "mean") + "().reset_index()";
        what_en = aggregate == Aggregate::sum ? "total" : "average";
        what_zh = aggregate == Aggregate::sum ? "总和" : "平均值";
        break;
    case Aggregate::count:
        code = "df = df.groupby(" + by + ", dropna=False)[" + of + "].count().reset_index()";
        what_en = "number of non-empty cells";
        what_zh = "非空单元格数";
        break;
    }
    const std::string rule_en =
        "the " + what_en + " of " + quoted_for_text(column) + " for each " + quoted_for_text(group);
    const std::string rule_zh =
        "按 " + quoted_for_text(group) + " 分组计算 " + quoted_for_text(column) + " 的" + what_zh;
    return {"This makes a table of " + rule_en + "." +
            (aggregate == Aggregate::count ? "" : " Cells that are not numbers are left out."),
        rule_zh + "。" + (aggregate == Aggregate::count ? "" : "不是数字的单元格不计入。"), code,
        (aggregate == Aggregate::sum ? "Sum of "
                : aggregate == Aggregate::mean
                ? "Average of "
                : "Count of ") +
            column + " by " + group,
        "按" + group + "汇总" + column + what_zh, "Made a table of " + rule_en + ".", "已" + rule_zh + "。"};
}

Recipe count_rows_by(const std::string& group)
{
    return {"This counts the rows for each " + quoted_for_text(group) + ".",
        "统计每个 " + quoted_for_text(group) + " 的行数。",
        "df = df.groupby(" + python_string_literal(group) + ", dropna=False).size().reset_index(name=\"count\")",
        "Rows per " + group, "按" + group + "统计行数", "Counted the rows for each " + quoted_for_text(group) + ".",
        "已统计每个 " + quoted_for_text(group) + " 的行数。"};
}

Recipe describe_table()
{
    return {"This replaces the view with summary statistics of every column (count, unique values, mean, "
            "spread, quartiles). Open the file again to get the rows back.",
        "用每一列的统计摘要（数量、唯一值、平均值、离散程度、四分位数）替换当前视图。重新打开文件即可恢复原数据。",
        "df = df.describe(include=\"all\").rename_axis(\"statistic\").reset_index()", "Describe the table", "描述数据",
        "Summarised every column of the table.", "已生成每一列的统计摘要。"};
}

Recipe count_rows()
{
    return {"This replaces the view with the number of rows in the table. Open the file again to get the rows back.",
        "用表格的行数替换当前视图。重新打开文件即可恢复原数据。", "df = pd.DataFrame({\"rows\": [len(df)]})",
        "Count the rows", "统计行数", "Counted the rows of the table.", "已统计表格的行数。"};
}

ChatAnswer what_i_understand(Language language)
{
    ChatAnswer answer;
    answer.title_en = "Requests I understand";
    answer.title_zh = "我能理解的请求";
    answer.summary_en = "No AI model is configured; these are the requests the built-in assistant understands.";
    answer.summary_zh = "尚未配置 AI 模型；以下是内置助手能理解的请求。";
    if (language == Language::chinese) {
        answer.content =
            "抱歉，这个请求我还无法处理。未配置 AI 模型时，我能理解以下请求"
            "（列名请与表头一致，含空格的列名请加引号）：\n"
            "- 删除空行\n- 删除重复行\n- 按 score 降序排序\n- 保留 score 大于 80 的行\n"
            "- 只保留 name、city 列 / 删除 city 列\n- 把 city 列重命名为 town\n"
            "- 用 0 填充缺失值 / 把 visits 列的缺失值填充为 0\n"
            "- 按 city 分组对 visits 求和（也可求平均值、计数）\n- 描述数据\n- 统计行数";
    } else {
        answer.content =
            "Sorry, I can't do that one yet. Without an AI model configured, I understand these "
            "requests (write column names as the table's headers, in quotes when they contain spaces):\n"
            "- drop the empty rows\n- drop duplicate rows\n- sort by score descending\n"
            "- keep rows where score > 80\n- keep columns name, city / drop column city\n"
            "- rename column city to town\n- fill missing values with 0 / fill missing values in "
            "visits with 0\n- group by city and sum visits (also average, count)\n"
            "- describe the table\n- count the rows";
    }
    return answer;
}

// --- matching ----------------------------------------------------------------------------------

bool is_descending(std::string direction)
{
    std::transform(direction.begin(), direction.end(), direction.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    static const std::vector<std::string_view> descending{"descending", "desc", "decreasing", "largest first",
        "highest first", "biggest first", "high to low", "largest to smallest", "reverse", "降序", "从大到小",
        "由大到小", "倒序", "逆序"};
    return std::find(descending.begin(), descending.end(), direction) != descending.end();
}

Comparison comparison_named(std::string op)
{
    std::transform(op.begin(), op.end(), op.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (op.starts_with("is "))
        op = op.substr(3);
    static const std::vector<std::pair<std::vector<std::string_view>, Comparison>> table{
        {{">=", "greater than or equal to", "at least", "大于或等于", "大于等于", "不少于", "不低于", "至少"},
            Comparison::greater_or_equal},
        {{"<=", "less than or equal to", "at most", "小于或等于", "小于等于", "不多于", "不超过", "不高于", "至多"},
            Comparison::less_or_equal},
        {{"!=", "not", "not equal to", "does not equal", "不等于", "不是"}, Comparison::not_equal},
        {{">", "greater than", "more than", "above", "over", "大于", "超过", "多于", "高于"}, Comparison::greater},
        {{"<", "less than", "below", "under", "小于", "少于", "低于"}, Comparison::less},
        {{"contains", "包含"}, Comparison::contains},
        {{"does not contain", "不包含"}, Comparison::not_contains},
    };
    for (const auto& [names, comparison] : table) {
        if (std::find(names.begin(), names.end(), op) != names.end())
            return comparison;
    }
    return Comparison::equal;
}

Aggregate aggregate_named(std::string word)
{
    std::transform(
        word.begin(), word.end(), word.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "average" || word == "mean" || word.find("平均") != std::string::npos || word == "均值")
        return Aggregate::mean;
    if (word == "count" || word == "计数" || word == "数量" || word == "个数")
        return Aggregate::count;
    return Aggregate::sum;
}

// A column token in English requests: a quoted name or one word.
#define COLUMN R"((\x01\d+\x02|[^\s,]+))"
#define SORT_DIRECTION_EN                                                                                              \
    R"((ascending|descending|asc|desc|increasing|decreasing|largest first|smallest first|highest first|)"              \
    R"(lowest first|biggest first|high to low|low to high|largest to smallest|smallest to largest|reverse))"
#define SORT_DIRECTION_ZH R"((升序|降序|从大到小|从小到大|由大到小|由小到大|倒序|正序|逆序))"
#define COMPARISON_EN                                                                                                  \
    R"((is greater than or equal to|greater than or equal to|is less than or equal to|less than or equal to|)"         \
    R"(is not equal to|not equal to|does not equal|is equal to|equal to|equals|is greater than|greater than|)"         \
    R"(is more than|more than|is less than|less than|is at least|at least|is at most|at most|is above|above|)"         \
    R"(is below|below|is over|over|is under|under|does not contain|contains|is not|is|>=|<=|!=|==|=|>|<))"
#define COMPARISON_ZH                                                                                                                                 \
    R"((大于或等于|大于等于|小于或等于|小于等于|不等于|不包含|大于|小于|等于|不少于|不低于|不多于|不超过|)" \
    R"(不高于|至少|至多|超过|多于|少于|低于|高于|包含|不是|是|为|>=|<=|!=|==|=|>|<))"
#define AGGREGATE_ZH R"((求和|总和|合计|之和|和|平均值|平均数|平均|均值|计数|数量|个数))"
#define MISSING_ZH R"((?:缺失值|空值|空白值|空白|空单元格|缺失数据|缺失的值|空的单元格))"

using Match = std::smatch;
using Builder = std::function<std::optional<Recipe>(const Request&, const Match&)>;

struct Pattern {
    std::regex expression;
    Language language;
    Builder build;
};

// The capture that took part in the match, of the groups given.
std::string first_matched(const Match& match, std::initializer_list<int> groups)
{
    for (const int group : groups) {
        if (match[group].matched)
            return match[group].str();
    }
    return {};
}

std::vector<Pattern> make_patterns()
{
    constexpr auto icase = std::regex::ECMAScript | std::regex::icase;
    std::vector<Pattern> patterns;
    auto add = [&](const char* expression, Language language, Builder build) {
        try {
            patterns.push_back(Pattern{std::regex(expression, icase), language, std::move(build)});
        } catch (const std::regex_error& error) {
            throw std::logic_error(std::string("pattern ") + std::to_string(patterns.size()) + ": " + error.what());
        }
    };
    const auto english = Language::english;
    const auto chinese = Language::chinese;

    // Empty rows.
    add(R"(^(?:drop|remove|delete|get rid of|filter out|clear|skip)\s+(?:all\s+)?(?:of\s+)?(?:the\s+)?)"
        R"((?:(?:empty|blank)\s+(?:rows?|lines|records)|(?:rows?|lines|records)\s+(?:that\s+are\s+|which\s+are\s+)?)"
        R"((?:all\s+)?(?:empty|blank))$)",
        english, [](const Request&, const Match&) { return drop_empty_rows(); });
    add(R"(^(?:删除|去掉|去除|移除|删掉|清除|过滤掉|过滤)(?:所有|全部)?(?:的)?(?:空白|空)(?:的)?(?:行|记录|数据行)$)",
        chinese, [](const Request&, const Match&) { return drop_empty_rows(); });

    // Duplicates.
    add(R"(^(?:(?:drop|remove|delete|get rid of|filter out)\s+(?:all\s+)?(?:the\s+)?(?:duplicates|)"
        R"((?:duplicate|duplicated)\s+(?:rows|records|lines|entries))|(?:dedupe|deduplicate|de-duplicate))"
        R"((?:\s+(?:the\s+)?(?:rows|data|table))?)$)",
        english, [](const Request&, const Match&) { return drop_duplicates(); });
    add(R"(^(?:(?:对)?(?:数据|表格|表)?(?:进行)?去重(?:处理)?|(?:删除|去掉|去除|移除|删掉)(?:所有)?(?:的)?重复(?:的)?)"
        R"((?:行|记录|数据|项|值)?)$)",
        chinese, [](const Request&, const Match&) { return drop_duplicates(); });

    // Rows per group, before the plain row count and the other group requests.
    add(R"(^(?:count\s+(?:the\s+)?(?:rows|records|entries)\s+(?:by|per|for each|in each)\s+(?:column\s+)?)" COLUMN
        R"(|group\s+(?:the\s+)?(?:rows\s+|data\s+)?by\s+)" COLUMN
        R"(\s+(?:and\s+)?count(?:\s+(?:the\s+)?(?:rows|records|them))?|(?:how many\s+)?(?:rows|records)\s+per\s+)" COLUMN
        R"()$)",
        english, [](const Request& request, const Match& match) {
            return std::optional(count_rows_by(resolved(request, first_matched(match, {1, 2, 3}))));
        });
    add(R"(^(?:按照|按|根据)(.+?)(?:进行)?(?:分组)?(?:,|\s)*(?:并)?(?:计数|统计行数|统计数量|统计个数|计算行数|统计每组行数|统计每组的行数)$)",
        chinese, [](const Request& request, const Match& match) {
            return std::optional(count_rows_by(resolved_column(request, match[1].str())));
        });

    // Group and aggregate.
    add(R"(^group\s+(?:the\s+)?(?:rows\s+|data\s+)?by\s+(?:column\s+)?)" COLUMN
        R"((?:\s+column)?\s*,?\s*(?:and\s+)?(?:then\s+)?(sum|total|add up|average|mean|count)\s+(?:up\s+)?(?:the\s+)?)"
        R"((?:column\s+)?)" COLUMN R"($)",
        english, [](const Request& request, const Match& match) {
            return std::optional(group_by(
                resolved(request, match[1].str()), aggregate_named(match[2].str()), resolved(request, match[3].str())));
        });
    add(R"(^(?:(?:show|compute|calculate|get|give me|what is)\s+)?(?:the\s+)?(sum|total|average|mean|count)\s+(?:of\s+)?)"
        R"((?:the\s+)?)" COLUMN R"(\s+(?:by|per|for each|grouped by|for every)\s+)" COLUMN R"($)",
        english, [](const Request& request, const Match& match) {
            return std::optional(group_by(
                resolved(request, match[3].str()), aggregate_named(match[1].str()), resolved(request, match[2].str())));
        });
    add(R"(^(?:按照|按|根据)(.+?)(?:进行)?分组(?:,|\s)*(?:并|然后)?(?:对|求|计算|统计|汇总)?(.+?)(?:的)?(?:进行)?)" AGGREGATE_ZH
        R"($)",
        chinese, [](const Request& request, const Match& match) {
            return std::optional(group_by(resolved_column(request, match[1].str()), aggregate_named(match[3].str()),
                resolved_column(request, match[2].str())));
        });
    add(R"(^(?:按照|按|根据)(.+?)(?:对|求|计算|统计|汇总)(.+?)(?:的)?)" AGGREGATE_ZH R"($)", chinese,
        [](const Request& request, const Match& match) {
            return std::optional(group_by(resolved_column(request, match[1].str()), aggregate_named(match[3].str()),
                resolved_column(request, match[2].str())));
        });

    // Row count.
    add(R"(^(?:how many\s+(?:rows|records|lines|entries)(?:\s+(?:are there|do we have|does the table have|)"
        R"(are in the table|are in the data|in the table|in the data|there are))?|count\s+(?:the\s+|all\s+)?(?:rows|records))"
        R"(|(?:what is\s+|show\s+|get\s+)?(?:the\s+)?(?:number of rows|row count)(?:\s+in the (?:table|data))?)$)",
        english, [](const Request&, const Match&) { return std::optional(count_rows()); });
    add(R"(^(?:(?:数据|表格|表|一共|总共|共)?(?:有)?多少行(?:数据)?|(?:统计|计算|查看)?(?:数据|表格|表)?(?:的)?(?:总)?行数)"
        R"(|一共几行|共有几行|有几行)$)",
        chinese, [](const Request&, const Match&) { return std::optional(count_rows()); });

    // Describe.
    add(R"(^(?:(?:describe|summari[sz]e|profile)(?:\s+(?:the\s+)?(?:data|table|dataset|data set|columns))?)"
        R"(|(?:show\s+|give me\s+|get\s+)?(?:the\s+)?(?:summary|descriptive|basic)\s+statistics)"
        R"((?:\s+(?:of|for)\s+the\s+(?:data|table))?|(?:show\s+)?(?:a\s+)?statistical summary)$)",
        english, [](const Request&, const Match&) { return std::optional(describe_table()); });
    add(R"(^(?:(?:描述|概括|总结)(?:一下)?(?:数据|表格|表|数据集)?|(?:显示|查看|给出|生成)?(?:数据|表格|表)?(?:的)?)"
        R"((?:描述性统计|统计摘要|数据概况|概要统计|统计信息|基本统计)(?:信息)?)$)",
        chinese, [](const Request&, const Match&) { return std::optional(describe_table()); });

    // Fill missing values.
    add(R"(^(?:fill|replace)\s+(?:in\s+)?(?:all\s+)?(?:the\s+)?(?:missing|empty|blank|null|nan|na|n/a))"
        R"((?:\s+(?:values|cells|entries|data))?(?:\s+(?:in|of)\s+(?:the\s+)?(?:column\s+)?)" COLUMN
        R"((?:\s+column)?)?\s+with\s+(.+)$)",
        english, [](const Request& request, const Match& match) {
            std::optional<std::string> column;
            if (match[1].matched)
                column = resolved(request, match[1].str());
            return std::optional(fill_missing(column, resolved(request, match[2].str())));
        });
    add(R"(^fill\s+(?:the\s+)?(?:column\s+)?)" COLUMN
        R"((?:\s+column)?(?:'s)?\s+(?:missing|empty|blank)(?:\s+(?:values|cells))?\s+with\s+(.+)$)",
        english, [](const Request& request, const Match& match) {
            return std::optional(fill_missing(resolved(request, match[1].str()), resolved(request, match[2].str())));
        });
    add(R"(^(?:用|以)(.+?)(?:来)?填充(?:(.+?)(?:中|里)?的)?(?:所有)?)" MISSING_ZH R"($)", chinese,
        [](const Request& request, const Match& match) {
            std::optional<std::string> column;
            if (match[2].matched)
                column = resolved_column(request, match[2].str());
            return std::optional(fill_missing(column, resolved(request, match[1].str())));
        });
    add(R"(^(?:把|将|填充|补全)?(?:(.+?)(?:中|里)?的)?(?:所有)?)" MISSING_ZH
        R"((?:都)?(?:填充|替换|填|补)(?:为|成)(.+)$)",
        chinese, [](const Request& request, const Match& match) {
            std::optional<std::string> column;
            if (match[1].matched)
                column = resolved_column(request, match[1].str());
            return std::optional(fill_missing(column, resolved(request, match[2].str())));
        });

    // Rename.
    add(R"(^rename\s+(?:the\s+)?(?:column\s+)?)" COLUMN R"((?:\s+column)?\s+(?:to|as|into)\s+(.+)$)", english,
        [](const Request& request, const Match& match) {
            return std::optional(rename_column(resolved(request, match[1].str()), resolved(request, match[2].str())));
        });
    add(R"(^(?:把|将)?(.+?)(?:的名字|的名称|的列名)?(?:重命名为|重命名成|改名为|改名成|更名为)(.+)$)", chinese,
        [](const Request& request, const Match& match) {
            return std::optional(
                rename_column(resolved_column(request, match[1].str()), resolved(request, match[2].str())));
        });
    add(R"(^重命名(.+?)(?:为|成)(.+)$)", chinese, [](const Request& request, const Match& match) {
        return std::optional(rename_column(resolved_column(request, match[1].str()), resolved(request, match[2].str())));
    });
    add(R"(^(?:把|将)(.+?(?:列|字段))(?:的)?(?:名字|名称|列名)?(?:改为|改成)(.+)$)", chinese,
        [](const Request& request, const Match& match) {
            return std::optional(
                rename_column(resolved_column(request, match[1].str()), resolved(request, match[2].str())));
        });

    // Keep the rows where a column compares to a value.
    add(R"(^(?:only\s+)?(?:keep|show|filter|select|find|get|return)(?:\s+only)?(?:\s+(?:to|for))?\s+(?:all\s+)?)"
        R"((?:the\s+)?(?:(?:rows|records|lines|entries)\s+)?(?:where|with|whose|in which|that have|having)\s+)"
        R"((?:the\s+)?(?:column\s+)?)" COLUMN R"(\s*)" COMPARISON_EN R"(\s*(.+)$)",
        english, [](const Request& request, const Match& match) {
            return std::optional(keep_rows_where(resolved(request, match[1].str()), comparison_named(match[2].str()),
                resolved(request, match[3].str())));
        });
    add(R"(^(?:只)?(?:保留|筛选出|筛选|选出|显示|找出|过滤出|查找|选择)(?:出)?(?:所有)?(.+?)\s*)" COMPARISON_ZH
        R"(\s*(.+?)(?:的(?:行|数据|记录))?$)",
        chinese, [](const Request& request, const Match& match) {
            return std::optional(keep_rows_where(resolved_column(request, match[1].str()),
                comparison_named(match[2].str()), resolved(request, match[3].str())));
        });

    // Sort.
    add(R"(^(?:sort|order)\s+(?:the\s+)?(?:rows\s+|data\s+|table\s+)?by\s+(?:the\s+)?(?:column\s+)?)" COLUMN
        R"((?:\s+column)?(?:,?\s+(?:in\s+)?)" SORT_DIRECTION_EN R"((?:\s+order)?)?$)",
        english, [](const Request& request, const Match& match) {
            return std::optional(sort_by(resolved(request, match[1].str()), is_descending(match[2].str())));
        });
    add(R"(^(?:把|将)?(?:数据|表格|表)?(?:按照|按|根据|以|对)(.+?)(?:的值)?(?:进行)?)" SORT_DIRECTION_ZH
        R"(?(?:排序|排列)(?:\s*\(?)" SORT_DIRECTION_ZH R"(\)?)?$)",
        chinese, [](const Request& request, const Match& match) {
            return std::optional(
                sort_by(resolved_column(request, match[1].str()), is_descending(first_matched(match, {2, 3}))));
        });

    // Keep or remove columns.
    add(R"(^(?:keep|select|show)\s+(?:only\s+)?(?:the\s+)?columns?\s+(.+?)(?:\s+only)?$)", english,
        [](const Request& request, const Match& match) -> std::optional<Recipe> {
            auto columns = resolved_list(request, match[1].str());
            return columns.empty() ? std::nullopt : std::optional(keep_columns(columns));
        });
    add(R"(^keep\s+only\s+(?:the\s+)?(.+?)\s+columns?$)", english,
        [](const Request& request, const Match& match) -> std::optional<Recipe> {
            auto columns = resolved_list(request, match[1].str());
            return columns.empty() ? std::nullopt : std::optional(keep_columns(columns));
        });
    add(R"(^(?:drop|remove|delete)\s+(?:the\s+)?columns?\s+(.+)$)", english,
        [](const Request& request, const Match& match) -> std::optional<Recipe> {
            auto columns = resolved_list(request, match[1].str());
            return columns.empty() ? std::nullopt : std::optional(drop_columns(columns));
        });
    add(R"(^(?:drop|remove|delete)\s+(?:the\s+)?(.+?)\s+columns?$)", english,
        [](const Request& request, const Match& match) -> std::optional<Recipe> {
            auto columns = resolved_list(request, match[1].str());
            return columns.empty() ? std::nullopt : std::optional(drop_columns(columns));
        });
    add(R"(^(?:只)?保留(?:列|字段)(.+)$)", chinese,
        [](const Request& request, const Match& match) -> std::optional<Recipe> {
            auto columns = resolved_list(request, match[1].str());
            return columns.empty() ? std::nullopt : std::optional(keep_columns(columns));
        });
    add(R"(^(?:只)?保留(.+?)(?:这几|这两|这些|这|两个|三个|四个|两|三|四)?(?:列|字段)$)", chinese,
        [](const Request& request, const Match& match) -> std::optional<Recipe> {
            auto columns = resolved_list(request, match[1].str());
            return columns.empty() ? std::nullopt : std::optional(keep_columns(columns));
        });
    add(R"(^(?:删除|去掉|删掉|移除|去除)(?:列|字段)(.+)$)", chinese,
        [](const Request& request, const Match& match) -> std::optional<Recipe> {
            auto columns = resolved_list(request, match[1].str());
            return columns.empty() ? std::nullopt : std::optional(drop_columns(columns));
        });
    add(R"(^(?:删除|去掉|删掉|移除|去除)(.+?)(?:这几|这两|这些|这|两个|三个|四个|两|三|四)?(?:列|字段)$)", chinese,
        [](const Request& request, const Match& match) -> std::optional<Recipe> {
            auto columns = resolved_list(request, match[1].str());
            return columns.empty() ? std::nullopt : std::optional(drop_columns(columns));
        });
    return patterns;
}

#undef COLUMN
#undef SORT_DIRECTION_EN
#undef SORT_DIRECTION_ZH
#undef COMPARISON_EN
#undef COMPARISON_ZH
#undef AGGREGATE_ZH
#undef MISSING_ZH

} // namespace

AnswerOutcome OfflineAssistant::answer(const std::string& message)
{
    static const std::vector<Pattern> patterns = make_patterns();
    const Language fallback = contains_cjk(message) ? Language::chinese : Language::english;
    if (message.size() > kLongestUnderstoodMessage)
        return what_i_understand(fallback);
    const Request request = prepared_request(message);
    for (const Pattern& pattern : patterns) {
        Match match;
        if (!std::regex_match(request.text, match, pattern.expression))
            continue;
        if (auto recipe = pattern.build(request, match))
            return answer_from(*recipe, pattern.language);
    }
    return what_i_understand(fallback);
}

} // namespace vellora::service
