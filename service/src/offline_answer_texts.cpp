/*
 * Writes the wording that accompanies each request the offline assistant carries out: an
 * explanation, a title and a summary, each in English and Chinese. texts_for picks the texts_of
 * overload for the kind of request, and the overloads put column names and values into fixed
 * sentences. Small tables of words translate comparisons and statistics, so that the sentences
 * built from them agree. It also holds the reply that lists the understood requests. Nothing here
 * runs code or touches the table; the texts only describe it.
 */
#include "offline_answer_texts.h"

#include "python_literal.h"

#include <string_view>

namespace vellora::service::offline {

namespace {

// For reading only: quotes inside the name are not escaped, so the result must not be used as a
// Python literal.
std::string quoted_for_text(const std::string& name) { return "\"" + name + "\""; }

// For the names name and city with ", " this gives "name", "city", each in its quotes. An empty
// list gives an empty text.
std::string joined_names(const std::vector<std::string>& names, std::string_view separator)
{
    std::string text;
    for (const auto& name : names) {
        // A quoted name has at least two characters, so `text` is empty only before the first one
        // and no separator leads the list.
        if (!text.empty())
            text += separator;
        text += quoted_for_text(name);
    }
    return text;
}

// Phrases that stand between a column and a value, so each must read well in the middle of a
// sentence.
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
    // Reached only for a value outside the enum; both phrases are then empty.
    return {};
}

AnswerTexts texts_of(const DropEmptyRows&)
{
    // The six texts go by position: explanation, title and summary, each in English and then in
    // Chinese. The other overloads keep the same order, and a swap would show a text in the wrong
    // place or language.
    return {"This removes the rows in which every cell is empty (or only white space); rows with only some "
            "empty cells stay (to remove those too, ask to drop the rows with missing values).",
        "删除所有单元格都为空（或只有空白）的行；只有部分单元格为空的行会保留（如需一并删除，请说“删除有缺失值的行”）。",
        "Drop empty rows", "删除空行", "Removed the rows in which every cell is empty.", "已删除所有单元格都为空的行。"};
}

AnswerTexts texts_of(const DropDuplicates&)
{
    // Says which copy survives, because rows that look the same may stand far apart and the first
    // one fixes the position that remains.
    return {"This removes rows that repeat an earlier row exactly, keeping the first of each.",
        "删除与前面某行完全相同的重复行，每组保留第一行。", "Drop duplicate rows", "删除重复行",
        "Removed the rows that exactly repeat an earlier row.", "已删除完全重复的行，保留首次出现的行。"};
}

AnswerTexts texts_of(const SortBy& request)
{
    const std::string& column = request.column;
    // The direction is put into words once per language, so explanation, title and summary cannot
    // disagree. A descending sort by score gets the title "Sort by score (descending)".
    const std::string order_en = request.descending ? "descending" : "ascending";
    const std::string order_zh = request.descending ? "降序" : "升序";
    return {"This sorts the rows by " + quoted_for_text(column) + " in " + order_en + " order; empty cells go last.",
        "按 " + quoted_for_text(column) + " " + order_zh + "排列所有行，空值排在最后。",
        "Sort by " + column + " (" + order_en + ")", "按" + column + order_zh + "排序",
        "Sorted the rows by " + quoted_for_text(column) + " in " + order_en + " order.",
        "已按 " + quoted_for_text(column) + " " + order_zh + "排序。"};
}

// Puts the condition into one rule per language and uses that rule in both explanation and
// summary. A second sentence tells how the cells are compared, since the same condition can match
// differently as numbers and as text.
AnswerTexts texts_of(const KeepRowsWhere& request)
{
    const std::string& column = request.column;
    const std::string& value = request.value;
    const ComparisonWords words = comparison_words(request.comparison);
    std::string how_en;
    std::string how_zh;
    // Asks cells_compared instead of judging the value here, so the sentence follows the same
    // decision as other users of that function.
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
    // Nothing is said about cells that are not numbers, because in a comparison as text they take
    // part like any other.
    case CellsCompared::as_text:
        how_en = "The cells are compared as text.";
        how_zh = "按文本比较。";
        break;
    case CellsCompared::missing:
        how_en = "Cells holding only white space count as empty.";
        how_zh = "只有空白的单元格也算空。";
        break;
    }
    // A test for empty cells has no value worth showing, so the wording below leaves request.value
    // out.
    const bool missing = cells_compared(request) == CellsCompared::missing;
    // Used only together with `missing`: not_equal reads "is not empty", and every other
    // comparison reads "is empty".
    const bool negated = request.comparison == Comparison::not_equal;
    // For score greater than 80 the rule is "score" is greater than 80, with the column in quotes
    // and the value as it was given.
    const std::string rule_en = missing
        ? quoted_for_text(column) + (negated ? " is not empty" : " is empty")
        : quoted_for_text(column) + " " + words.english + " " + value;
    const std::string rule_zh = missing
        ? quoted_for_text(column) + (negated ? " 不为空" : " 为空")
        : quoted_for_text(column) + " " + words.chinese + " " + value;
    // Sentences quote the column, while titles are built anew from the bare name: "Keep rows where
    // score is greater than 80".
    return {"This keeps only the rows where " + rule_en + ". " + how_en, "只保留 " + rule_zh + " 的行。" + how_zh,
        missing ? "Keep rows where " + column + (negated ? " is not empty" : " is empty")
                : "Keep rows where " + column + " " + words.english + " " + value,
        missing ? "保留" + column + (negated ? "不为空" : "为空") + "的行"
                : "保留" + column + words.chinese + value + "的行",
        "Kept the rows where " + rule_en + ".", "已保留 " + rule_zh + " 的行。"};
}

AnswerTexts texts_of(const KeepColumns& request)
{
    // The names keep the order of the request, which the explanation promises for the resulting
    // columns too.
    const std::string names_en = joined_names(request.columns, ", ");
    // Chinese separates the items of a list with "、", so the names are joined a second time
    // instead of reusing the English list.
    const std::string names_zh = joined_names(request.columns, "、");
    // The titles leave the names out, so they stay short however many columns are kept.
    return {"This keeps only the columns " + names_en + ", in that order.", "只保留列 " + names_zh + "，按此顺序排列。",
        "Keep columns", "保留指定列", "Kept only the columns " + names_en + ".", "已只保留列 " + names_zh + "。"};
}

AnswerTexts texts_of(const DropColumns& request)
{
    const std::string names_en = joined_names(request.columns, ", ");
    const std::string names_zh = joined_names(request.columns, "、");
    // Unlike the text for keeping columns, this promises no order, since the remaining columns are
    // not listed.
    return {"This removes the columns " + names_en + ".", "删除列 " + names_zh + "。", "Remove columns", "删除列",
        "Removed the columns " + names_en + ".", "已删除列 " + names_zh + "。"};
}

AnswerTexts texts_of(const RenameColumn& request)
{
    // The quoted forms serve the sentences and the bare names the titles: renaming city to town
    // gives the title "Rename city to town" and the explanation with both names in quotes.
    const std::string from = quoted_for_text(request.from);
    const std::string to = quoted_for_text(request.to);
    return {"This renames the column " + from + " to " + to + ".", "把列 " + from + " 重命名为 " + to + "。",
        "Rename " + request.from + " to " + request.to, "将" + request.from + "重命名为" + request.to,
        "Renamed the column " + from + " to " + to + ".", "已将列 " + from + " 重命名为 " + to + "。"};
}

AnswerTexts texts_of(const FillMissing& request)
{
    // A plain number is shown bare and other text in quotes, so a reader can see where a filling
    // such as two words begins and ends.
    const std::string shown = is_plain_number(request.value) ? request.value : quoted_for_text(request.value);
    // No column means the whole table. This case has to return first, because the lines below read
    // the optional column without asking again.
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

// Builds one noun phrase per language from the aggregate, the column and the group, then uses it
// for both explanation and summary.
AnswerTexts texts_of(const GroupBy& request)
{
    // Counting takes any non-empty cell, so the remark that cells that are not numbers are left
    // out is added only for sum and mean.
    const bool counted = request.aggregate == Aggregate::count;
    std::string what_en;
    std::string what_zh;
    std::string title_en;
    switch (request.aggregate) {
    case Aggregate::sum:
        // The three words for an aggregate are set together, and the title uses its own: a sum
        // reads "total" in sentences but "Sum of " in the title.
        what_en = "total", what_zh = "总和", title_en = "Sum of ";
        break;
    case Aggregate::mean:
        what_en = "average", what_zh = "平均值", title_en = "Average of ";
        break;
    case Aggregate::count:
        what_en = "number of non-empty cells", what_zh = "非空单元格数", title_en = "Count of ";
        break;
    }
    // Summing visits by city gives: the total of "visits" for each "city", with the title "Sum of
    // visits by city".
    const std::string rule_en =
        "the " + what_en + " of " + quoted_for_text(request.column) + " for each " + quoted_for_text(request.group);
    const std::string rule_zh =
        "按 " + quoted_for_text(request.group) + " 分组计算 " + quoted_for_text(request.column) + " 的" + what_zh;
    // The Chinese rule is a verb phrase, so putting "已" before it is enough to turn it into the
    // statement that the work is done.
    return {"This makes a table of " + rule_en + "." + (counted ? "" : " Cells that are not numbers are left out."),
        rule_zh + "。" + (counted ? "" : "不是数字的单元格不计入。"),
        title_en + request.column + " by " + request.group, "按" + request.group + "汇总" + request.column + what_zh,
        "Made a table of " + rule_en + ".", "已" + rule_zh + "。"};
}

// Counts whole rows, whereas GroupBy with count speaks of the non-empty cells of one column; the
// two can differ when cells are empty.
AnswerTexts texts_of(const CountRowsBy& request)
{
    const std::string group = quoted_for_text(request.group);
    return {"This counts the rows for each " + group + ".", "统计每个 " + group + " 的行数。",
        "Rows per " + request.group, "按" + request.group + "统计行数", "Counted the rows for each " + group + ".",
        "已统计每个 " + group + " 的行数。"};
}

AnswerTexts texts_of(const DescribeTable&)
{
    // The explanation says that the table stays as it is, since a reader could otherwise expect
    // the summary to replace it.
    return {"This summarises every column (count, unique values, mean, spread, quartiles) in the answer below; "
            "the table stays as it is.",
        "在下方回答中给出每一列的统计摘要（数量、唯一值、平均值、离散程度、四分位数）；表格保持不变。",
        "Describe the table", "描述数据", "Summarised every column of the table.", "已生成每一列的统计摘要。"};
}

AnswerTexts texts_of(const CountRows&)
{
    return {"This counts the rows of the table; the table stays as it is.", "统计表格的行数；表格保持不变。",
        "Count the rows", "统计行数", "Counted the rows of the table.", "已统计表格的行数。"};
}

// Without a column one missing or blank cell anywhere in a row is enough to remove it; with a
// column only that column's cell counts.
AnswerTexts texts_of(const DropRowsWithMissing& request)
{
    if (!request.column) {
        return {"This removes every row that has a missing (or blank) cell in any column.",
            "删除任一列中有缺失（或空白）单元格的行。", "Drop rows with missing values", "删除有缺失值的行",
            "Removed the rows with a missing value.", "已删除有缺失值的行。"};
    }
    // Made only after the case without a column has returned, because it reads the optional's
    // value.
    const std::string column = quoted_for_text(*request.column);
    return {"This removes the rows whose " + column + " is missing or blank.",
        "删除 " + column + " 为空（缺失或空白）的行。", "Drop rows with missing " + *request.column,
        "删除" + *request.column + "为空的行", "Removed the rows whose " + column + " is empty.",
        "已删除 " + column + " 为空的行。"};
}

// Noun phrases that must fit after "the" and before "of" in English, and after "的" in Chinese.
struct StatisticWords {
    std::string english;
    std::string chinese;
};

StatisticWords statistic_words(Statistic statistic)
{
    switch (statistic) {
    case Statistic::sum:
        return {"total", "总和"};
    case Statistic::mean:
        return {"average", "平均值"};
    case Statistic::median:
        return {"median", "中位数"};
    case Statistic::minimum:
        return {"smallest value", "最小值"};
    case Statistic::maximum:
        return {"largest value", "最大值"};
    }
    // Only a value outside the enum gets here, and the sentence is then left without its noun.
    return {};
}

// The mean of score gives the title "The average of score", and in Chinese "score的平均值".
AnswerTexts texts_of(const ColumnStatistic& request)
{
    const StatisticWords words = statistic_words(request.statistic);
    const std::string column = quoted_for_text(request.column);
    return {"This computes the " + words.english + " of " + column +
            "; cells that are not numbers are left out. The table stays as it is.",
        "计算 " + column + " 的" + words.chinese + "，不是数字的单元格不计入；表格保持不变。",
        "The " + words.english + " of " + request.column, request.column + "的" + words.chinese,
        "Computed the " + words.english + " of " + column + ".", "已计算 " + column + " 的" + words.chinese + "。"};
}

AnswerTexts texts_of(const CountValues& request)
{
    const std::string column = quoted_for_text(request.column);
    // States the order of the result as well, since most frequent first differs from the order in
    // which the values stand in the table.
    return {"This counts how often each value of " + column + " occurs, the most frequent first.",
        "统计 " + column + " 中每个值出现的次数，从多到少排列。", "Counts of " + request.column,
        request.column + "各值的数量", "Counted the values of " + column + ".", "已统计 " + column + " 各值的数量。"};
}

// Words its condition by the same rules as KeepRowsWhere, so a change to the phrases there belongs
// here too. How the cells are compared is not explained here.
AnswerTexts texts_of(const ShareOfRows& request)
{
    const KeepRowsWhere& condition = request.condition;
    const ComparisonWords words = comparison_words(condition.comparison);
    const bool missing = cells_compared(condition) == CellsCompared::missing;
    const bool negated = condition.comparison == Comparison::not_equal;
    // A condition on empty cells leaves the value out: for city it reads "city" is empty, or
    // "city" is not empty when the comparison is not_equal.
    const std::string rule_en = missing
        ? quoted_for_text(condition.column) + (negated ? " is not empty" : " is empty")
        : quoted_for_text(condition.column) + " " + words.english + " " + condition.value;
    const std::string rule_zh = missing
        ? quoted_for_text(condition.column) + (negated ? " 不为空" : " 为空")
        : quoted_for_text(condition.column) + " " + words.chinese + " " + condition.value;
    // The titles reuse the rule, so the column keeps its quotes in them, unlike the titles for
    // keeping rows.
    return {"This computes the share of the rows where " + rule_en + ".", "计算 " + rule_zh + " 的行所占的比例。",
        "Share of rows where " + rule_en, rule_zh + "的行占比", "Computed the share of the rows where " + rule_en + ".",
        "已计算 " + rule_zh + " 的行的占比。"};
}

// Speaks of one total divided by another, not of an average over the rows. With parts 1 and 3 and
// wholes 2 and 10 that is 4 / 12, about 0.33, whereas the mean of the row ratios 0.5 and 0.3 would
// be 0.4.
AnswerTexts texts_of(const ShareOfColumn& request)
{
    const std::string part = quoted_for_text(request.part);
    const std::string whole = quoted_for_text(request.whole);
    return {"This divides the total of " + part + " by the total of " + whole + ".",
        "用 " + part + " 的总和除以 " + whole + " 的总和。", request.part + " as a share of " + request.whole,
        request.part + "占" + request.whole + "的比例", "Computed " + part + " as a share of " + whole + ".",
        "已计算 " + part + " 占 " + whole + " 的比例。"};
}

AnswerTexts texts_of(const BarChart& request)
{
    const std::string group = quoted_for_text(request.group);
    // These four texts describe a chart of row counts and stay in place when no column was asked
    // for; the switch below replaces all four together.
    std::string what_en = "the number of rows";
    std::string what_zh = "行数";
    std::string title_en = "Rows per " + request.group;
    std::string title_zh = "按" + request.group + "统计行数柱状图";
    // The aggregate matters only with a column: without one it is not looked at and the chart is
    // described as counting rows.
    if (request.column) {
        const std::string column = quoted_for_text(*request.column);
        const std::string& name = *request.column;
        switch (request.aggregate) {
        case Aggregate::sum:
            what_en = "the total of " + column, what_zh = column + " 的总和";
            title_en = "Total " + name + " by " + request.group,
            title_zh = "按" + request.group + "汇总" + name + "柱状图";
            break;
        case Aggregate::mean:
            what_en = "the average of " + column, what_zh = column + " 的平均值";
            title_en = "Average " + name + " by " + request.group;
            title_zh = "按" + request.group + "的" + name + "平均值柱状图";
            break;
        case Aggregate::count:
            // With a column the count covers its values, not all rows, so the wording differs from
            // the default above.
            what_en = "the number of values of " + column, what_zh = column + " 的非空数量";
            title_en = "Count of " + name + " by " + request.group;
            title_zh = "按" + request.group + "的" + name + "计数柱状图";
            break;
        }
    }
    // A sum of visits by city reads: a bar chart of the total of "visits" for each "city". The
    // Chinese sentence names the group first and has no gap before `what_zh`.
    return {"This draws a bar chart of " + what_en + " for each " + group + ", with the numbers below it.",
        "按 " + group + " 分组，画出" + what_zh + "的柱状图，并在下方列出数值。", title_en, title_zh,
        "Drew " + what_en + " for each " + group + ".", "已画出每个 " + group + " 的" + what_zh + "。"};
}

AnswerTexts texts_of(const Histogram& request)
{
    const std::string column = quoted_for_text(request.column);
    // The number of bins is written out in both languages, so a change to one sentence must be
    // made in the other as well.
    return {"This draws a histogram of " + column +
            " (30 bins; cells that are not numbers are left out), with its "
            "summary below it.",
        "画出 " + column + " 的直方图（30 个区间，不是数字的单元格不计入），并在下方给出统计摘要。",
        "Histogram of " + request.column, request.column + "的直方图", "Drew the distribution of " + column + ".",
        "已画出 " + column + " 的分布。"};
}

AnswerTexts texts_of(const LineChart& request)
{
    const std::string x = quoted_for_text(request.x);
    const std::string y = quoted_for_text(request.y);
    // The order of the points is mentioned because a line joins neighbours: the same points taken
    // in another order would give another picture.
    return {"This draws " + y + " as a line over " + x + ", the points in the order of " + x + ".",
        "以 " + x + " 为横轴（按其排序）画出 " + y + " 的折线图。", "Line of " + request.y + " over " + request.x,
        request.y + "随" + request.x + "变化的折线图", "Drew " + y + " over " + x + ".",
        "已画出 " + y + " 随 " + x + " 的变化。"};
}

AnswerTexts texts_of(const ScatterChart& request)
{
    const std::string x = quoted_for_text(request.x);
    const std::string y = quoted_for_text(request.y);
    // English names the vertical axis first ("y against x") and Chinese the horizontal one, so the
    // names change places between the two languages.
    return {"This draws a scatter plot of " + y + " against " + x + ".", "画出 " + x + " 与 " + y + " 的散点图。",
        "Scatter of " + request.y + " against " + request.x, request.x + "与" + request.y + "的散点图",
        "Drew " + y + " against " + x + ".", "已画出 " + x + " 与 " + y + " 的散点图。"};
}

} // namespace

AnswerTexts texts_for(const TableRequest& request)
{
    // The type held by the variant selects the overload at compile time. A new kind of request
    // therefore needs its own texts_of above, or this line does not compile.
    return std::visit([](const auto& kind) { return texts_of(kind); }, request);
}

// Titles and summaries are filled in both languages; only the content depends on `language`.
ChatAnswer what_i_understand(Language language)
{
    ChatAnswer answer;
    answer.title_en = "Requests I understand";
    answer.title_zh = "我能理解的请求";
    answer.summary_en = "No AI model is configured; these are the requests the built-in assistant understands.";
    answer.summary_zh = "尚未配置 AI 模型；以下是内置助手能理解的请求。";
    // Nothing was done: the request does not use up one of the day's requests.
    answer.counts_against_limit = false;
    // Any language other than Chinese gets the English list. The two lists are separate texts, so
    // a newly understood request has to be added to both.
    if (language == Language::chinese) {
        // The examples are fixed and use sample columns such as score, city and visits; they are
        // not taken from the user's table.
        answer.content =
            "抱歉，这个请求我还无法处理。未配置 AI 模型时，我能理解以下请求"
            "（列名请与表头一致，含空格的列名请加引号；这条回复不计入每日请求次数）：\n"
            "- 删除空行 / 删除有缺失值的行 / 删除 city 为空的行\n- 删除重复行\n- 按 score 降序排序\n"
            "- 保留 score 大于 80 的行 / 只显示 city 是 北京 的行\n"
            "- 只保留 name、city 列 / 删除 city 列\n- 把 city 列重命名为 town\n"
            "- 用 0 填充缺失值 / 把 visits 列的缺失值填充为 0\n"
            "- 按 city 分组对 visits 求和（也可求平均值、计数）\n- 描述数据\n- 有多少行\n"
            "- score 的平均值（也可求总和、中位数、最小值、最大值）\n- 统计 city 各值的数量\n"
            "- score 大于 80 的行占比 / visits 占 total 的比例\n"
            "- 按 city 分组对 visits 求和 画柱状图\n- score 的直方图\n"
            "- score 随 date 变化的折线图\n- score 和 visits 的散点图";
    } else {
        answer.content =
            "Sorry, I can't do that one yet. Without an AI model configured, I understand these "
            "requests (write column names as the table's headers, in quotes when they contain spaces; this "
            "reply does not count against your daily requests):\n"
            "- drop the empty rows / drop rows with missing values / remove rows where city is empty\n"
            "- drop duplicate rows\n- sort by score descending\n"
            "- keep rows where score > 80 / show only the rows where city is Paris\n"
            "- keep columns name, city / drop column city\n"
            "- rename column city to town\n- fill missing values with 0 / fill missing values in "
            "visits with 0\n- group by city and sum visits (also average, count)\n"
            "- describe the table\n- how many rows are there?\n"
            "- what is the average score? (also sum, median, minimum, maximum)\n- count values of city\n"
            "- what share of rows have score > 80? / visits as a share of total\n"
            "- bar chart of visits by city (sum, average or count)\n- histogram of score\n"
            "- line chart of score over date\n- scatter plot of score against visits";
    }
    return answer;
}

} // namespace vellora::service::offline
