#include "offline_answer_texts.h"

#include "python_literal.h"

#include <string_view>

namespace vellora::service::offline {

namespace {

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

struct ComparisonWords {
    std::string english;
    std::string chinese;
};

ComparisonWords comparison_words(Comparison comparison)
{
    switch (comparison) {
    case Comparison::equal:
        return {"equals", "等于"};
    case Comparison::not_equal:
        return {"does not equal", "不等于"};
    case Comparison::greater:
        return {"is greater than", "大于"};
    case Comparison::greater_or_equal:
        return {"is at least", "大于等于"};
    case Comparison::less:
        return {"is less than", "小于"};
    case Comparison::less_or_equal:
        return {"is at most", "小于等于"};
    case Comparison::contains:
        return {"contains", "包含"};
    case Comparison::not_contains:
        return {"does not contain", "不包含"};
    }
    return {};
}

AnswerTexts texts_of(const DropEmptyRows&)
{
    return {"This removes the rows in which every cell is empty (or only white space).",
        "删除所有单元格都为空（或只有空白）的行。", "Drop empty rows", "删除空行",
        "Removed the rows in which every cell is empty.", "已删除所有单元格都为空的行。"};
}

AnswerTexts texts_of(const DropDuplicates&)
{
    return {"This removes rows that repeat an earlier row exactly, keeping the first of each.",
        "删除与前面某行完全相同的重复行，每组保留第一行。", "Drop duplicate rows", "删除重复行",
        "Removed the rows that exactly repeat an earlier row.", "已删除完全重复的行，保留首次出现的行。"};
}

AnswerTexts texts_of(const SortBy& request)
{
    const std::string& column = request.column;
    const std::string order_en = request.descending ? "descending" : "ascending";
    const std::string order_zh = request.descending ? "降序" : "升序";
    return {"This sorts the rows by " + quoted_for_text(column) + " in " + order_en + " order; empty cells go last.",
        "按 " + quoted_for_text(column) + " " + order_zh + "排列所有行，空值排在最后。",
        "Sort by " + column + " (" + order_en + ")", "按" + column + order_zh + "排序",
        "Sorted the rows by " + quoted_for_text(column) + " in " + order_en + " order.",
        "已按 " + quoted_for_text(column) + " " + order_zh + "排序。"};
}

AnswerTexts texts_of(const KeepRowsWhere& request)
{
    const std::string& column = request.column;
    const std::string& value = request.value;
    const ComparisonWords words = comparison_words(request.comparison);
    std::string how_en;
    std::string how_zh;
    switch (cells_compared(request)) {
    case CellsCompared::containing_text:
        how_en = "Letter case does not matter.";
        how_zh = "不区分大小写。";
        break;
    case CellsCompared::as_numbers:
        // "!=" keeps the cells that are not numbers, so only "=" and the orderings leave them out.
        if (request.comparison == Comparison::not_equal) {
            how_en = "The cells are compared as numbers.";
            how_zh = "按数值比较。";
        } else {
            how_en = "The cells are compared as numbers; cells that are not numbers do not match.";
            how_zh = "按数值比较，不是数字的单元格不匹配。";
        }
        break;
    case CellsCompared::as_text:
        how_en = "The cells are compared as text.";
        how_zh = "按文本比较。";
        break;
    }
    const std::string rule_en = quoted_for_text(column) + " " + words.english + " " + value;
    const std::string rule_zh = quoted_for_text(column) + " " + words.chinese + " " + value;
    return {"This keeps only the rows where " + rule_en + ". " + how_en, "只保留 " + rule_zh + " 的行。" + how_zh,
        "Keep rows where " + column + " " + words.english + " " + value,
        "保留" + column + words.chinese + value + "的行", "Kept the rows where " + rule_en + ".",
        "已保留 " + rule_zh + " 的行。"};
}

AnswerTexts texts_of(const KeepColumns& request)
{
    const std::string names_en = joined_names(request.columns, ", ");
    const std::string names_zh = joined_names(request.columns, "、");
    return {"This keeps only the columns " + names_en + ", in that order.", "只保留列 " + names_zh + "，按此顺序排列。",
        "Keep columns", "保留指定列", "Kept only the columns " + names_en + ".", "已只保留列 " + names_zh + "。"};
}

AnswerTexts texts_of(const DropColumns& request)
{
    const std::string names_en = joined_names(request.columns, ", ");
    const std::string names_zh = joined_names(request.columns, "、");
    return {"This removes the columns " + names_en + ".", "删除列 " + names_zh + "。", "Remove columns", "删除列",
        "Removed the columns " + names_en + ".", "已删除列 " + names_zh + "。"};
}

AnswerTexts texts_of(const RenameColumn& request)
{
    const std::string from = quoted_for_text(request.from);
    const std::string to = quoted_for_text(request.to);
    return {"This renames the column " + from + " to " + to + ".", "把列 " + from + " 重命名为 " + to + "。",
        "Rename " + request.from + " to " + request.to, "将" + request.from + "重命名为" + request.to,
        "Renamed the column " + from + " to " + to + ".", "已将列 " + from + " 重命名为 " + to + "。"};
}

AnswerTexts texts_of(const FillMissing& request)
{
    const std::string shown = is_plain_number(request.value) ? request.value : quoted_for_text(request.value);
    if (!request.column) {
        return {"This fills every missing cell in the table with " + shown + ".",
            "用 " + shown + " 填充表中所有缺失的单元格。", "Fill missing values", "填充缺失值",
            "Filled the missing cells with " + shown + ".", "已用 " + shown + " 填充缺失值。"};
    }
    const std::string& column = *request.column;
    return {"This fills the missing cells of " + quoted_for_text(column) + " with " + shown + ".",
        "用 " + shown + " 填充列 " + quoted_for_text(column) + " 中缺失的单元格。", "Fill missing values in " + column,
        "填充" + column + "的缺失值", "Filled the missing cells of " + quoted_for_text(column) + " with " + shown + ".",
        "已用 " + shown + " 填充列 " + quoted_for_text(column) + " 的缺失值。"};
}

AnswerTexts texts_of(const GroupBy& request)
{
    const bool counted = request.aggregate == Aggregate::count;
    std::string what_en;
    std::string what_zh;
    std::string title_en;
    switch (request.aggregate) {
    case Aggregate::sum:
        what_en = "total", what_zh = "总和", title_en = "Sum of ";
        break;
    case Aggregate::mean:
        what_en = "average", what_zh = "平均值", title_en = "Average of ";
        break;
    case Aggregate::count:
        what_en = "number of non-empty cells", what_zh = "非空单元格数", title_en = "Count of ";
        break;
    }
    const std::string rule_en =
        "the " + what_en + " of " + quoted_for_text(request.column) + " for each " + quoted_for_text(request.group);
    const std::string rule_zh =
        "按 " + quoted_for_text(request.group) + " 分组计算 " + quoted_for_text(request.column) + " 的" + what_zh;
    return {"This makes a table of " + rule_en + "." + (counted ? "" : " Cells that are not numbers are left out."),
        rule_zh + "。" + (counted ? "" : "不是数字的单元格不计入。"),
        title_en + request.column + " by " + request.group, "按" + request.group + "汇总" + request.column + what_zh,
        "Made a table of " + rule_en + ".", "已" + rule_zh + "。"};
}

AnswerTexts texts_of(const CountRowsBy& request)
{
    const std::string group = quoted_for_text(request.group);
    return {"This counts the rows for each " + group + ".", "统计每个 " + group + " 的行数。",
        "Rows per " + request.group, "按" + request.group + "统计行数", "Counted the rows for each " + group + ".",
        "已统计每个 " + group + " 的行数。"};
}

AnswerTexts texts_of(const DescribeTable&)
{
    return {"This replaces the view with summary statistics of every column (count, unique values, mean, "
            "spread, quartiles). Open the file again to get the rows back.",
        "用每一列的统计摘要（数量、唯一值、平均值、离散程度、四分位数）替换当前视图。重新打开文件即可恢复原数据。",
        "Describe the table", "描述数据", "Summarised every column of the table.", "已生成每一列的统计摘要。"};
}

AnswerTexts texts_of(const CountRows&)
{
    return {"This replaces the view with the number of rows in the table. Open the file again to get the rows back.",
        "用表格的行数替换当前视图。重新打开文件即可恢复原数据。", "Count the rows", "统计行数",
        "Counted the rows of the table.", "已统计表格的行数。"};
}

} // namespace

AnswerTexts texts_for(const TableRequest& request)
{
    return std::visit([](const auto& kind) { return texts_of(kind); }, request);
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

} // namespace vellora::service::offline
