/*
 * Recognises a table request in a prepared message by trying an ordered list of regular
 * expressions, each of which has to match the whole text. recognised_request first lets
 * drawn_as_bars cut off an ending that asks for a chart and look up the rest, then falls back to
 * matched_request on the full message. matched_request walks the list from make_patterns and
 * returns what the first successful builder makes of its captures, with the language of that
 * pattern. Builders restore quoted names through the resolved functions and map words to
 * enumerators through the helpers at the top. The order of the list is part of the behaviour:
 * several messages fit more than one expression.
 */
#include "offline_request_patterns.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <initializer_list>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora::service::offline {

namespace {

// An empty or unlisted direction gives false, so a sort without a direction is ascending. The sort
// patterns pass an empty string in that case.
bool is_descending(std::string direction)
{
    std::transform(direction.begin(), direction.end(), direction.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    // Each phrase that SORT_DIRECTION_EN or SORT_DIRECTION_ZH accepts and that means descending
    // has to stand here too, in lower case, or it would sort ascending without any error.
    static const std::vector<std::string_view> descending{"descending", "desc", "decreasing", "largest first",
        "highest first", "biggest first", "high to low", "largest to smallest", "reverse", "降序", "从大到小",
        "由大到小", "倒序", "逆序"};
    return std::find(descending.begin(), descending.end(), direction) != descending.end();
}

Comparison comparison_named(std::string op)
{
    std::transform(op.begin(), op.end(), op.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Dropping "is " lets one entry serve both forms: "is at least" is looked up as "at least" and
    // "is not" as "not". A bare "is" has no space after it, stays as it is and ends as equal.
    if (op.starts_with("is "))
        op = op.substr(3);
    // Entries are compared as whole strings, so their order here does not matter, unlike the order
    // of the alternatives in COMPARISON_EN.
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
    // The words for equality ("is", "equals", "=", "==", "等于", "是", "为") have no row in the table
    // and arrive here. An operator added to the macros but not to the table would also turn into
    // equal.
    return Comparison::equal;
}

// Words that are neither a mean nor a count fall through to sum, which covers "total", "add up",
// "合计" and the bare "和". The search for "平均" takes in "平均值" and "平均数" as well.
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

// Works like aggregate_named, with sum as the fallback, but knows no count: the STATISTIC macros
// do not accept one either. A word added to those macros needs a branch here unless it means a
// sum.
Statistic statistic_named(std::string word)
{
    std::transform(
        word.begin(), word.end(), word.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "average" || word == "mean" || word.find("平均") != std::string::npos || word == "均值")
        return Statistic::mean;
    if (word == "median" || word == "中位数")
        return Statistic::median;
    if (word == "min" || word == "minimum" || word == "lowest" || word == "smallest" || word == "最小值" ||
        word == "最低值")
        return Statistic::minimum;
    if (word == "max" || word == "maximum" || word == "highest" || word == "largest" || word == "biggest" ||
        word == "最大值" || word == "最高值")
        return Statistic::maximum;
    return Statistic::sum;
}

// A column token in English requests: a quoted name (kPlaceholderOpen, its index,
// kPlaceholderClose) or one word.
#define COLUMN R"((\x01\d+\x02|[^\s,]+))"
// The parentheses inside the raw string are a capture group, so each use of this macro adds one to
// the numbers of the groups after it. The same holds for COLUMN and for the comparison, aggregate
// and statistic macros.
#define SORT_DIRECTION_EN                                                                                              \
    R"((ascending|descending|asc|desc|increasing|decreasing|largest first|smallest first|highest first|)"              \
    R"(lowest first|biggest first|high to low|low to high|largest to smallest|smallest to largest|reverse))"
#define SORT_DIRECTION_ZH R"((升序|降序|从大到小|从小到大|由大到小|由小到大|倒序|正序|逆序))"
// The first alternative that lets the whole expression match wins, so longer phrases stand before
// their own beginnings. With "is" in front, "price is greater than 5" would compare for equality
// with the value "greater than 5".
#define COMPARISON_EN                                                                                                  \
    R"((is greater than or equal to|greater than or equal to|is less than or equal to|less than or equal to|)"         \
    R"(is not equal to|not equal to|does not equal|is equal to|equal to|equals|is greater than|greater than|)"         \
    R"(is more than|more than|is less than|less than|is at least|at least|is at most|at most|is above|above|)"         \
    R"(is below|below|is over|over|is under|under|does not contain|contains|is not|is|>=|<=|!=|==|=|>|<))"
// std::regex on char works on bytes, and a Chinese character here is three of them. That is why
// Chinese words stand in groups such as (?:的)?: a bracket set would match single bytes, and a
// question mark without a group would apply to the last byte alone.
#define COMPARISON_ZH                                                                                                                                 \
    R"((大于或等于|大于等于|小于或等于|小于等于|不等于|不包含|大于|小于|等于|不少于|不低于|不多于|不超过|)" \
    R"(不高于|至少|至多|超过|多于|少于|低于|高于|包含|不是|是|为|>=|<=|!=|==|=|>|<))"
#define AGGREGATE_ZH R"((求和|总和|合计|之和|和|平均值|平均数|平均|均值|计数|数量|个数))"
// This group does not capture, nor do the DRAW, REMOVE and MISSING_EN macros, so they can be put
// into an expression without shifting the group numbers its builder reads.
#define MISSING_ZH R"((?:缺失值|空值|空白值|空白|空单元格|缺失数据|缺失的值|空的单元格))"
#define AGGREGATE_EN R"((sum|total|average|mean|count))"
#define STATISTIC_EN                                                                                                   \
    R"((sum|total|average|mean|median|min|minimum|max|maximum|lowest|highest|smallest|largest|biggest))"
#define STATISTIC_ZH R"((总和|之和|合计|和|平均值|平均数|均值|平均|中位数|最小值|最大值|最低值|最高值))"
// Both halves are optional, so this also matches nothing and "价格直方图" is understood without a verb.
// In "画一个价格的直方图" it takes "画一个" and leaves the name to the capture that follows.
#define DRAW_ZH R"((?:画|绘制|画出|绘出|生成|做|显示|展示)?(?:一个|一张|个|张)?)"
#define REMOVE_EN R"((?:drop|remove|delete|get rid of|filter out|exclude))"
#define REMOVE_ZH R"((?:删除|去掉|去除|移除|删掉|过滤掉|剔除))"
#define MISSING_EN R"((?:missing|empty|blank|null|nan|na))"

using Match = std::smatch;
using Builder = std::function<std::optional<TableRequest>(const PreparedMessage&, const Match&)>;

// The builder reads captures by number, so an expression and its builder have to be changed
// together. A builder may return nothing, in which case matched_request goes on with the later
// patterns.
struct Pattern {
    std::regex expression;
    Language language;
    Builder build;
};

// The capture that took part in the match, of the groups given.
std::string first_matched(const Match& match, std::initializer_list<int> groups)
{
    // Groups in alternatives that were not taken count as unmatched. When none of the given groups
    // took part the result is empty, which is_descending reads as ascending.
    for (const int group : groups) {
        if (match[group].matched)
            return match[group].str();
    }
    return {};
}

// For the requests that name no column.
template <typename Request>
std::optional<TableRequest> plain(const PreparedMessage&, const Match&)
{
    return Request{};
}

// KeepColumns or DropColumns of the list in the first capture; nothing when it names no column.
template <typename ColumnsRequest>
std::optional<TableRequest> named_columns(const PreparedMessage& message, const Match& match)
{
    auto columns = resolved_list(message, match[1].str());
    // A capture such as "," holds separators and no name. Returning nothing here rejects the match
    // instead of building a request with an empty column list.
    if (columns.empty())
        return std::nullopt;
    return ColumnsRequest{std::move(columns)};
}

// Chinese group requests capture the group's column, the aggregated column and the aggregate.
std::optional<TableRequest> chinese_group_by(const PreparedMessage& message, const Match& match)
{
    // The captures come in the order of the sentence, but GroupBy takes group, aggregate, column.
    // "按 city 分组对 amount 求平均值" gives "city", "amount" and "平均值", and so GroupBy{city, mean,
    // amount}.
    return GroupBy{resolved_column(message, match[1].str()), aggregate_named(match[3].str()),
        resolved_column(message, match[2].str())};
}

// Chinese renames capture the column, then the new name: that one is no column yet, so a "列" in it
// stays.
std::optional<TableRequest> chinese_rename(const PreparedMessage& message, const Match& match)
{
    return RenameColumn{resolved_column(message, match[1].str()), resolved(message, match[2].str())};
}

// English bar charts capture the aggregate (or nothing: a sum), the column and the group.
std::optional<TableRequest> bar_chart_of_column(const PreparedMessage& message, const Match& match)
{
    // The sentence names the column before the group, as in "average price by city", while
    // BarChart takes the group first: the result is BarChart{city, mean, price}.
    return BarChart{resolved(message, match[3].str()),
        match[1].matched ? aggregate_named(match[1].str()) : Aggregate::sum, resolved(message, match[2].str())};
}

// In the order they are tried: where two could match a message, the earlier one is meant.
std::vector<Pattern> make_patterns()
{
    // icase covers the letters in the expressions only. Captured text keeps the case the user
    // typed, so the helpers that compare captured words put them in lower case first.
    constexpr auto icase = std::regex::ECMAScript | std::regex::icase;
    std::vector<Pattern> patterns;
    auto add = [&](const char* expression, Language language, Builder build) {
        // A regex_error does not tell which expression was bad. The size of the list is still the
        // number of patterns added before this one, so the message carries the zero-based position
        // of the faulty entry.
        try {
            patterns.push_back(Pattern{std::regex(expression, icase), language, std::move(build)});
        } catch (const std::regex_error& error) {
            throw std::logic_error(std::string("pattern ") + std::to_string(patterns.size()) + ": " + error.what());
        }
    };
    const auto english = Language::english;
    const auto chinese = Language::chinese;

    // Charts, which the other requests never name.
    // Rows per group first: "bar chart of rows per city" counts, it does not add up a column "rows".
    add(R"(^(?:(?:show|make|draw|create|give me|plot)\s+)?(?:a\s+|the\s+)?bar\s+(?:chart|graph|plot)\s+of\s+(?:the\s+)?)"
        R"((?:(?:number of\s+)?(?:rows|records|counts?)\s+(?:by|per|for each|in each|of)\s+)?(?:the\s+)?)" COLUMN R"($)",
        english, [](const PreparedMessage& message, const Match& match) {
            // The "rows per" part is optional, so "bar chart of city" counts the rows per city as
            // well. No column is aggregated, hence the empty third field.
            return TableRequest(BarChart{resolved(message, match[1].str()), Aggregate::count, std::nullopt});
        });
    // This has to stay ahead of the next pattern, which would read "plot rows per city" as the sum
    // of a column called "rows".
    add(R"(^(?:plot|draw|chart)\s+(?:the\s+)?(?:number of\s+)?(?:rows|records|counts?)\s+(?:by|per|for each)\s+)" COLUMN
        R"($)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(BarChart{resolved(message, match[1].str()), Aggregate::count, std::nullopt});
        });
    // A drawing verb is required here and the words "bar chart" are optional, so "plot amount by
    // city" is enough and gives bars with the sum of amount. The next pattern is the reverse: "bar
    // chart" is required and the verb is optional.
    add(R"(^(?:plot|draw|chart|graph)\s+(?:a\s+|the\s+)?(?:bar\s+(?:chart|graph|plot)\s+(?:of\s+)?)?(?:the\s+)?)"
        R"((?:)" AGGREGATE_EN R"(\s+(?:of\s+)?)?(?:the\s+)?)" COLUMN R"(\s+(?:by|per|for each|across|grouped by)\s+)"
        R"((?:the\s+)?)" COLUMN R"($)",
        english, bar_chart_of_column);
    add(R"(^(?:(?:show|make|draw|create|give me|plot)\s+)?(?:a\s+|the\s+)?bar\s+(?:chart|graph|plot)\s+(?:of\s+)?)"
        R"((?:the\s+)?(?:)" AGGREGATE_EN R"(\s+(?:of\s+)?)?(?:the\s+)?)" COLUMN
        R"(\s+(?:by|per|for each|across|grouped by)\s+(?:the\s+)?)" COLUMN R"($)",
        english, bar_chart_of_column);
    add(R"(^(?:(?:plot|draw|show|make|create|give me)\s+)?(?:a\s+|the\s+)?(?:histogram|distribution|hist)\s+(?:of|for)\s+)"
        R"((?:the\s+)?(?:column\s+)?)" COLUMN R"((?:\s+column)?$)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(Histogram{resolved(message, match[1].str())});
        });
    // Here the column stands before the chart word, as in "plot price as a histogram" or "show
    // price histogram".
    add(R"(^(?:plot|draw|show)\s+(?:the\s+)?(?:column\s+)?)" COLUMN R"(\s+(?:as\s+a\s+)?histogram$)", english,
        [](const PreparedMessage& message, const Match& match) {
            return TableRequest(Histogram{resolved(message, match[1].str())});
        });
    // The lazy capture stops as early as it can, which leaves "列" and "的" to the optional groups:
    // "画价格列的直方图" gives "价格". A greedy capture would take both into the name.
    add(R"(^)" DRAW_ZH R"((.+?)(?:列)?(?:的)?(?:直方图|分布图)$)", chinese,
        [](const PreparedMessage& message, const Match& match) {
            return TableRequest(Histogram{resolved_column(message, match[1].str())});
        });
    // LineChart takes the horizontal column first, but the sentence names it last: "line chart of
    // sales over month" gives LineChart{month, sales}. That is why the captures are swapped here
    // and in the next two patterns.
    add(R"(^(?:(?:plot|draw|show|make|create|give me)\s+)?(?:a\s+|the\s+)?line\s*(?:chart|graph|plot)?\s+(?:of\s+)?)"
        R"((?:the\s+)?)" COLUMN R"(\s+(?:over|by|against|vs\.?|versus|across)\s+(?:the\s+)?)" COLUMN R"($)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(LineChart{resolved(message, match[2].str()), resolved(message, match[1].str())});
        });
    // Without the word "line", just "over" leads to a line chart. "plot sales by month" has
    // already been taken as a bar chart by an earlier pattern.
    add(R"(^(?:plot|draw|chart)\s+(?:the\s+)?)" COLUMN R"(\s+over\s+(?:the\s+)?)" COLUMN R"($)", english,
        [](const PreparedMessage& message, const Match& match) {
            return TableRequest(LineChart{resolved(message, match[2].str()), resolved(message, match[1].str())});
        });
    // In "画销售额随月份变化的折线图" the captures are "销售额" and "月份", and the optional groups absorb "变化" and
    // "的". The result is LineChart{月份, 销售额}.
    add(R"(^)" DRAW_ZH R"((.+?)(?:随|按|跟随)(.+?)(?:的)?(?:变化)?(?:的)?(?:折线图|趋势图|线图)$)", chinese,
        [](const PreparedMessage& message, const Match& match) {
            return TableRequest(
                LineChart{resolved_column(message, match[2].str()), resolved_column(message, match[1].str())});
        });
    // This wording names the horizontal column first, so the captures already have the order of
    // the fields. An ASCII comma is enough after "横轴" because prepared_message has converted the
    // full-width one.
    add(R"(^(?:以|按)(.+?)为横轴(?:,|\s)*)" DRAW_ZH R"((.+?)(?:的)?(?:折线图|趋势图|线图)$)", chinese,
        [](const PreparedMessage& message, const Match& match) {
            return TableRequest(
                LineChart{resolved_column(message, match[1].str()), resolved_column(message, match[2].str())});
        });
    add(R"(^(?:(?:plot|draw|show|make|create|give me)\s+)?(?:a\s+|the\s+)?scatter\s*(?:plot|chart|graph)?\s+(?:of\s+)?)"
        R"((?:the\s+)?)" COLUMN R"(\s+(against|vs\.?|versus|by|over|and|with)\s+(?:the\s+)?)" COLUMN R"($)",
        english, [](const PreparedMessage& message, const Match& match) {
            std::string first = resolved(message, match[1].str());
            std::string second = resolved(message, match[3].str());
            // The connector decides the axes. The expression ignores case and may capture "AND",
            // so the word is put in lower case before it is compared.
            std::string connector = match[2].str();
            std::transform(connector.begin(), connector.end(), connector.begin(), [](unsigned char c) {
                return static_cast<char>(std::tolower(c));
            });
            // "y against x", but "x and y".
            if (connector == "and" || connector == "with")
                return TableRequest(ScatterChart{std::move(first), std::move(second)});
            // For the other connectors the second name is the horizontal one: "price vs area"
            // gives ScatterChart{area, price}.
            return TableRequest(ScatterChart{std::move(second), std::move(first)});
        });
    // Chinese scatter requests keep the typed order whichever connector is used, so "价格和面积的散点图"
    // gives ScatterChart{价格, 面积}.
    add(R"(^)" DRAW_ZH R"((.+?)(?:和|与|跟|对)(.+?)(?:的)?散点图$)", chinese,
        [](const PreparedMessage& message, const Match& match) {
            return TableRequest(
                ScatterChart{resolved_column(message, match[1].str()), resolved_column(message, match[2].str())});
        });

    // Shares: of the rows meeting a condition, or of one column's total in another's.
    add(R"(^(?:what(?:'s|\s+is)?\s+)?(?:the\s+)?(?:share|percentage|percent|proportion|fraction)\s+of\s+)"
        R"((?:the\s+|all\s+)?(?:rows|records|entries|lines)\s+(?:where|with|that have|having|in which|whose|have|has|are)\s+)"
        R"((?:the\s+)?(?:column\s+)?)" COLUMN R"(\s*)" COMPARISON_EN R"(\s*(.+)$)",
        english, [](const PreparedMessage& message, const Match& match) {
            // The condition is stored as a KeepRowsWhere, the same type the filter requests
            // produce. "percentage of rows where score > 80" holds score, greater and "80"; the
            // value capture runs to the end of the text and may contain spaces.
            return TableRequest(ShareOfRows{KeepRowsWhere{resolved(message, match[1].str()),
                comparison_named(match[2].str()), resolved(message, match[3].str())}});
        });
    // The part comes first and the whole second: "ratio of profit to revenue" gives
    // ShareOfColumn{profit, revenue}. An optional "total" before either name is skipped and does
    // not become part of it.
    add(R"(^(?:what(?:'s|\s+is)?\s+)?(?:the\s+)?(?:share|percentage|percent|proportion|fraction|ratio)\s+of\s+)"
        R"((?:the\s+)?(?:total\s+)?)" COLUMN R"(\s+(?:in|of|over|to|out of|within)\s+(?:the\s+)?(?:total\s+)?)" COLUMN
        R"($)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(ShareOfColumn{resolved(message, match[1].str()), resolved(message, match[2].str())});
        });
    add(R"(^(?:what is\s+)?)" COLUMN
        R"(\s+as\s+a\s+(?:share|percentage|percent|proportion|fraction)\s+of\s+(?:the\s+)?(?:total\s+)?)" COLUMN R"($)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(ShareOfColumn{resolved(message, match[1].str()), resolved(message, match[2].str())});
        });
    // "利润占收入的比例" splits at "占" into the part "利润" and the whole "收入". Something has to stand
    // between "占" and the closing word, so "价格大于100的行占比" does not match and goes to the next
    // pattern.
    add(R"(^(?:计算|求|统计)?(.+?)\s*占\s*(.+?)(?:的)?(?:总和|总数|合计)?(?:的)?(?:比例|百分比|比重|占比))"
        R"((?:是多少|为多少|有多少)?$)",
        chinese, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(
                ShareOfColumn{resolved_column(message, match[1].str()), resolved_column(message, match[2].str())});
        });
    // In "价格大于100的行占比" the lazy captures give "价格", "大于" and "100", while "的", "行" and "占比" are
    // matched outside them.
    add(R"(^(?:计算|求|统计)?(.+?)\s*)" COMPARISON_ZH
        R"(\s*(.+?)(?:的)?(?:行|记录|数据)?(?:的|所)?(?:占比|比例|百分比|所占比例|占的比例)(?:是多少|为多少|有多少)?$)",
        chinese, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(ShareOfRows{KeepRowsWhere{resolved_column(message, match[1].str()),
                comparison_named(match[2].str()), resolved(message, match[3].str())}});
        });

    // Counts of values.
    add(R"(^(?:(?:count|show|get|give me|list|compute|calculate|what are)\s+)?(?:the\s+)?(?:value counts|counts of )"
        R"((?:the\s+)?(?:values|each value)|frequencies|frequency|frequency of values)\s+(?:of|for|in)\s+)"
        R"((?:the\s+)?(?:column\s+)?)" COLUMN R"((?:\s+column)?$)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(CountValues{resolved(message, match[1].str())});
        });
    // "each" or "every" directly before the column is enough, so "count each city" needs no
    // mention of values.
    add(R"(^(?:count|tally)\s+(?:the\s+)?(?:(?:distinct\s+)?values\s+(?:of|in)\s+(?:the\s+)?(?:column\s+)?|each\s+|every\s+))" COLUMN
        R"($)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(CountValues{resolved(message, match[1].str())});
        });
    // "how many rows for each city" becomes CountValues, while "rows per city" becomes CountRowsBy
    // further down. drawn_as_bars accepts both.
    add(R"(^how many\s+(?:rows\s+|records\s+)?(?:are there\s+)?(?:of|for|have|with)\s+each\s+)" COLUMN R"($)", english,
        [](const PreparedMessage& message, const Match& match) {
            return TableRequest(CountValues{resolved(message, match[1].str())});
        });
    // One of the words for "each" or "different" is required between the column and the counting
    // word. "统计城市列中每个值的数量" gives "城市", with "列" and "中" left outside the name.
    add(R"(^(?:统计|计算|查看|显示)?(.+?)(?:列)?(?:中)?(?:的)?(?:各|每个|每种|不同)(?:个)?(?:值|取值)?(?:的)?)"
        R"((?:数量|个数|出现次数|出现的次数|次数|频数)$)",
        chinese, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(CountValues{resolved_column(message, match[1].str())});
        });
    add(R"(^(?:统计|计算|查看|显示)?(.+?)(?:列)?(?:的)?(?:值计数|值的分布|取值分布|频数分布|值的数量)$)", chinese,
        [](const PreparedMessage& message, const Match& match) {
            return TableRequest(CountValues{resolved_column(message, match[1].str())});
        });

    // Empty rows.
    add(R"(^(?:drop|remove|delete|get rid of|filter out|clear|skip)\s+(?:all\s+)?(?:of\s+)?(?:the\s+)?)"
        R"((?:(?:empty|blank)\s+(?:rows?|lines|records)|(?:rows?|lines|records)\s+(?:that\s+are\s+|which\s+are\s+)?)"
        R"((?:all\s+)?(?:empty|blank))$)",
        english, plain<DropEmptyRows>);
    add(R"(^(?:删除|去掉|去除|移除|删掉|清除|过滤掉|过滤)(?:所有|全部)?(?:的)?(?:空白|空)(?:的)?(?:行|记录|数据行)$)",
        chinese, plain<DropEmptyRows>);

    // Rows with missing values: anywhere, or in one column.
    add(R"(^)" REMOVE_EN R"(\s+(?:all\s+)?(?:the\s+)?(?:rows|records|lines|entries)\s+(?:with|that have|having|)"
        R"(containing|which have|that contain)\s+(?:any\s+)?(?:a\s+)?)" MISSING_EN
        R"((?:\s+(?:values?|cells?|data|entries|fields))?$)",
        english, [](const PreparedMessage&, const Match&) { return TableRequest(DropRowsWithMissing{}); });
    // DropRowsWithMissing without a column stands for missing values anywhere. The bare word
    // "dropna" is accepted too, and either form may end in "from the table".
    add(R"(^(?:)" REMOVE_EN R"(\s+(?:all\s+)?(?:the\s+)?(?:missing|null|nan|na)\s+(?:values|rows|data)|dropna))"
        R"((?:\s+(?:from|in)\s+(?:the\s+)?(?:table|data))?$)",
        english, [](const PreparedMessage&, const Match&) { return TableRequest(DropRowsWithMissing{}); });
    // This has to come after the two patterns without a column. The words "values in" are optional
    // here, so "drop rows with missing values" would otherwise match with "values" as the column
    // name.
    add(R"(^)" REMOVE_EN R"(\s+(?:all\s+)?(?:the\s+)?(?:rows|records|lines|entries)\s+(?:with|that have|having)\s+)"
        R"((?:a\s+|an\s+)?)" MISSING_EN R"(\s+(?:(?:values?|cells?)\s+in\s+)?(?:the\s+)?(?:column\s+)?)" COLUMN
        R"((?:\s+column)?$)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(DropRowsWithMissing{resolved(message, match[1].str())});
        });
    add(R"(^)" REMOVE_EN R"(\s+(?:all\s+)?(?:the\s+)?(?:rows|records|lines|entries)\s+(?:where|whose|in which)\s+)"
        R"((?:the\s+)?(?:column\s+)?)" COLUMN R"(\s+(?:is|are)\s+)" MISSING_EN R"($)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(DropRowsWithMissing{resolved(message, match[1].str())});
        });
    // This has to stay ahead of the next pattern, which would split "删除含有空值的行" into a column "含"
    // and the phrase "有空值".
    add(R"(^)" REMOVE_ZH R"((?:所有)?(?:有|含有|包含|存在|带有)(?:任何)?)" MISSING_ZH R"((?:的)?(?:行|记录|数据)$)",
        chinese, [](const PreparedMessage&, const Match&) { return TableRequest(DropRowsWithMissing{}); });
    add(R"(^)" REMOVE_ZH R"((?:所有)?(.+?)(?:列)?(?:中|里)?(?:为空|是空的|为空值|是空值|为空白|缺失|有缺失值|有空值))"
        R"((?:的)?(?:行|记录|数据)$)",
        chinese, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(DropRowsWithMissing{resolved_column(message, match[1].str())});
        });

    // Duplicates.
    add(R"(^(?:(?:drop|remove|delete|get rid of|filter out)\s+(?:all\s+)?(?:the\s+)?(?:duplicates|)"
        R"((?:duplicate|duplicated)\s+(?:rows|records|lines|entries))|(?:dedupe|deduplicate|de-duplicate))"
        R"((?:\s+(?:the\s+)?(?:rows|data|table))?)$)",
        english, plain<DropDuplicates>);
    add(R"(^(?:(?:对)?(?:数据|表格|表)?(?:进行)?去重(?:处理)?|(?:删除|去掉|去除|移除|删掉)(?:所有)?(?:的)?重复(?:的)?)"
        R"((?:行|记录|数据|项|值)?)$)",
        chinese, plain<DropDuplicates>);

    // Rows per group, before the plain row count and the other group requests.
    add(R"(^(?:count\s+(?:the\s+)?(?:rows|records|entries)\s+(?:by|per|for each|in each)\s+(?:column\s+)?)" COLUMN
        R"(|group\s+(?:the\s+)?(?:rows\s+|data\s+)?by\s+)" COLUMN
        R"(\s+(?:and\s+)?count(?:\s+(?:the\s+)?(?:rows|records|them))?|(?:how many\s+)?(?:rows|records)\s+per\s+)" COLUMN
        R"()$)",
        english, [](const PreparedMessage& message, const Match& match) {
            // Each of the three alternatives has its own column group and a match fills just one:
            // "count rows by city" fills the first, "group by city and count" the second and "rows
            // per city" the third.
            return TableRequest(CountRowsBy{resolved(message, first_matched(match, {1, 2, 3}))});
        });
    // The general group pattern further down would take "按城市分组统计数量" as a count of a column named
    // "统计", so this one has to be tried first.
    add(R"(^(?:按照|按|根据)(.+?)(?:进行)?(?:分组)?(?:,|\s)*(?:并)?(?:计数|统计行数|统计数量|统计个数|计算行数|统计每组行数|统计每组的行数)$)",
        chinese, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(CountRowsBy{resolved_column(message, match[1].str())});
        });

    // Group and aggregate.
    add(R"(^group\s+(?:the\s+)?(?:rows\s+|data\s+)?by\s+(?:column\s+)?)" COLUMN
        R"((?:\s+column)?\s*,?\s*(?:and\s+)?(?:then\s+)?(sum|total|add up|average|mean|count)\s+(?:up\s+)?(?:the\s+)?)"
        R"((?:column\s+)?)" COLUMN R"($)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(GroupBy{
                resolved(message, match[1].str()), aggregate_named(match[2].str()), resolved(message, match[3].str())});
        });
    // The captures arrive as aggregate, column, group: "average price by city" becomes
    // GroupBy{city, mean, price}. "count rows per city" fits this expression as well, with "rows"
    // as the column, and is caught by the rows-per-group pattern above.
    add(R"(^(?:(?:show|compute|calculate|get|give me|what is)\s+)?(?:the\s+)?(sum|total|average|mean|count)\s+(?:of\s+)?)"
        R"((?:the\s+)?)" COLUMN R"(\s+(?:by|per|for each|grouped by|for every)\s+)" COLUMN R"($)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(GroupBy{
                resolved(message, match[3].str()), aggregate_named(match[1].str()), resolved(message, match[2].str())});
        });
    // "求" may stand between the column and the aggregate ("对 price 求平均值"): it is a word, not
    // part of the column's name.
    add(R"(^(?:按照|按|根据)(.+?)(?:进行)?分组(?:,|\s)*(?:并|然后)?(?:对|求|计算|统计|汇总)?(.+?)(?:的)?(?:进行)?)"
        R"(\s*(?:求|计算|统计|取)?\s*)" AGGREGATE_ZH R"($)",
        chinese, chinese_group_by);
    // Without "分组" a verb has to separate the two names, so it is required here. "按城市统计销售额总和" is
    // cut at "统计" and gives GroupBy{城市, sum, 销售额}.
    add(R"(^(?:按照|按|根据)(.+?)(?:对|求|计算|统计|汇总)(.+?)(?:的)?\s*(?:求|计算|统计|取)?\s*)" AGGREGATE_ZH R"($)",
        chinese, chinese_group_by);

    // Row count.
    add(R"(^(?:how many\s+(?:rows|records|lines|entries)(?:\s+(?:are there|do we have|does the table have|)"
        R"(are in the table|are in the data|in the table|in the data|there are))?|count\s+(?:the\s+|all\s+)?(?:rows|records))"
        R"(|(?:what is\s+|show\s+|get\s+)?(?:the\s+)?(?:number of rows|row count)(?:\s+in the (?:table|data))?)$)",
        english, plain<CountRows>);
    add(R"(^(?:(?:数据|表格|表|一共|总共|共)?(?:有)?多少行(?:数据)?|(?:统计|计算|查看)?(?:数据|表格|表)?(?:的)?(?:总)?行数)"
        R"(|一共几行|共有几行|有几行)$)",
        chinese, plain<CountRows>);

    // Describe.
    add(R"(^(?:(?:describe|summari[sz]e|profile)(?:\s+(?:the\s+)?(?:data|table|dataset|data set|columns))?)"
        R"(|(?:show\s+|give me\s+|get\s+)?(?:the\s+)?(?:summary|descriptive|basic)\s+statistics)"
        R"((?:\s+(?:of|for)\s+the\s+(?:data|table))?|(?:show\s+)?(?:a\s+)?statistical summary)$)",
        english, plain<DescribeTable>);
    add(R"(^(?:(?:描述|概括|总结)(?:一下)?(?:数据|表格|表|数据集)?|(?:显示|查看|给出|生成)?(?:数据|表格|表)?(?:的)?)"
        R"((?:描述性统计|统计摘要|数据概况|概要统计|统计信息|基本统计)(?:信息)?)$)",
        chinese, plain<DescribeTable>);

    // One column's sum, mean, median, minimum or maximum.
    add(R"(^(?:(?:what(?:'s|\s+is|\s+are)?|whats|show(?:\s+me)?|compute|calculate|get|give me|find|tell me)\s+)?)"
        R"((?:the\s+)?)" STATISTIC_EN R"(\s+(?:value\s+)?(?:of\s+|in\s+|for\s+)?(?:the\s+)?(?:column\s+)?)" COLUMN
        R"((?:\s+column)?$)",
        english, [](const PreparedMessage& message, const Match& match) {
            // The statistic is captured before the column but stored after it: "what is the
            // average price" gives ColumnStatistic{price, mean}.
            return TableRequest(ColumnStatistic{resolved(message, match[2].str()), statistic_named(match[1].str())});
        });
    // The column capture accepts nearly everything before the statistic. The group patterns have
    // to come earlier, or "按城市分组求销售额总和" would give a column named "按城市分组求销售额".
    add(R"(^(?:计算|求|统计|查看|显示|算一下|算出|给出)?(?:一下)?(.+?)(?:列)?(?:的)?)" STATISTIC_ZH
        R"((?:是多少|为多少|是什么|是几)?$)",
        chinese, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(
                ColumnStatistic{resolved_column(message, match[1].str()), statistic_named(match[2].str())});
        });

    // Fill missing values.
    add(R"(^(?:fill|replace)\s+(?:in\s+)?(?:all\s+)?(?:the\s+)?(?:missing|empty|blank|null|nan|na|n/a))"
        R"((?:\s+(?:values|cells|entries|data))?(?:\s+(?:in|of)\s+(?:the\s+)?(?:column\s+)?)" COLUMN
        R"((?:\s+column)?)?\s+with\s+(.+)$)",
        english, [](const PreparedMessage& message, const Match& match) {
            std::optional<std::string> column;
            // An unmatched group would convert to an empty string, which looks like a column with
            // an empty name. Testing `matched` keeps "fill missing values with 0" without a
            // column.
            if (match[1].matched)
                column = resolved(message, match[1].str());
            return TableRequest(FillMissing{column, resolved(message, match[2].str())});
        });
    add(R"(^fill\s+(?:the\s+)?(?:column\s+)?)" COLUMN
        R"((?:\s+column)?(?:'s)?\s+(?:missing|empty|blank)(?:\s+(?:values|cells))?\s+with\s+(.+)$)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(FillMissing{resolved(message, match[1].str()), resolved(message, match[2].str())});
        });
    // The value comes first in this wording and the column second, the reverse of the English
    // patterns. "用0填充价格中的空值" captures "0" and "价格"; the column part has to end in "的" to be
    // recognised.
    add(R"(^(?:用|以)(.+?)(?:来)?填充(?:(.+?)(?:中|里)?的)?(?:所有)?)" MISSING_ZH R"($)", chinese,
        [](const PreparedMessage& message, const Match& match) {
            std::optional<std::string> column;
            if (match[2].matched)
                column = resolved_column(message, match[2].str());
            return TableRequest(FillMissing{column, resolved(message, match[1].str())});
        });
    // Here the column comes first again: "把价格中的空值填充为0" captures "价格" and then "0". The capture
    // after "为" or "成" runs to the end of the text.
    add(R"(^(?:把|将|填充|补全)?(?:(.+?)(?:中|里)?的)?(?:所有)?)" MISSING_ZH
        R"((?:都)?(?:填充|替换|填|补)(?:为|成)(.+)$)",
        chinese, [](const PreparedMessage& message, const Match& match) {
            std::optional<std::string> column;
            if (match[1].matched)
                column = resolved_column(message, match[1].str());
            return TableRequest(FillMissing{column, resolved(message, match[2].str())});
        });

    // Rename.
    add(R"(^rename\s+(?:the\s+)?(?:column\s+)?)" COLUMN R"((?:\s+column)?\s+(?:to|as|into)\s+(.+)$)", english,
        [](const PreparedMessage& message, const Match& match) {
            return TableRequest(RenameColumn{resolved(message, match[1].str()), resolved(message, match[2].str())});
        });
    add(R"(^(?:把|将)?(.+?)(?:的名字|的名称|的列名)?(?:重命名为|重命名成|改名为|改名成|更名为)(.+)$)", chinese,
        chinese_rename);
    // With the verb in front, as in "重命名价格为单价", the name stands between "重命名" and "为". The pattern
    // above needs those two side by side and does not match.
    add(R"(^重命名(.+?)(?:为|成)(.+)$)", chinese, chinese_rename);
    // "改为" on its own does not say that a name is meant, so this form asks for "把" or "将" and for
    // "列" or "字段" after the name. That word is inside the capture, and resolved_column takes it
    // off again: "价格列" becomes "价格".
    add(R"(^(?:把|将)(.+?(?:列|字段))(?:的)?(?:名字|名称|列名)?(?:改为|改成)(.+)$)", chinese, chinese_rename);

    // Keep the rows where a column compares to a value.
    add(R"(^(?:only\s+)?(?:keep|show|filter|select|find|get|return)(?:\s+only)?(?:\s+(?:to|for))?\s+(?:all\s+)?)"
        R"((?:the\s+)?(?:(?:rows|records|lines|entries)\s+)?(?:where|with|whose|in which|that have|having)\s+)"
        R"((?:the\s+)?(?:column\s+)?)" COLUMN R"(\s*)" COMPARISON_EN R"(\s*(.+)$)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(KeepRowsWhere{resolved(message, match[1].str()), comparison_named(match[2].str()),
                resolved(message, match[3].str())});
        });
    // The value capture is lazy so that a closing "的行", "的数据" or "的记录" stays out of it:
    // "保留价格大于100的行" compares with "100".
    add(R"(^(?:只)?(?:保留|筛选出|筛选|选出|显示|找出|过滤出|查找|选择)(?:出)?(?:所有)?(.+?)\s*)" COMPARISON_ZH
        R"(\s*(.+?)(?:的(?:行|数据|记录))?$)",
        chinese, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(KeepRowsWhere{resolved_column(message, match[1].str()),
                comparison_named(match[2].str()), resolved(message, match[3].str())});
        });

    // "rows where city is Paris", "where city is Paris", "only rows with score > 80".
    add(R"(^(?:only\s+)?(?:the\s+)?(?:(?:rows|records|lines|entries)\s+)?(?:where|whose|with)\s+(?:the\s+)?(?:column\s+)?)" COLUMN
        R"(\s*)" COMPARISON_EN R"(\s*(.+)$)",
        english, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(KeepRowsWhere{resolved(message, match[1].str()), comparison_named(match[2].str()),
                resolved(message, match[3].str())});
        });

    // Sort.
    add(R"(^(?:sort|order)\s+(?:the\s+)?(?:rows\s+|data\s+|table\s+)?by\s+(?:the\s+)?(?:column\s+)?)" COLUMN
        R"((?:\s+column)?(?:,?\s+(?:in\s+)?)" SORT_DIRECTION_EN R"((?:\s+order)?)?$)",
        english, [](const PreparedMessage& message, const Match& match) {
            // Without a direction the second group is unmatched and converts to an empty string,
            // so "sort by price" is ascending and "sort by price desc" is descending.
            return TableRequest(SortBy{resolved(message, match[1].str()), is_descending(match[2].str())});
        });
    // The direction may stand before the sorting word or after it, with or without brackets:
    // "按价格降序排序" fills the second group and "按价格排序(从大到小)" the third. Only ASCII brackets appear
    // here because prepared_message converts full-width ones.
    add(R"(^(?:把|将)?(?:数据|表格|表)?(?:按照|按|根据|以|对)(.+?)(?:的值)?(?:进行)?)" SORT_DIRECTION_ZH
        R"(?(?:排序|排列)(?:\s*\(?)" SORT_DIRECTION_ZH R"(\)?)?$)",
        chinese, [](const PreparedMessage& message, const Match& match) {
            return TableRequest(
                SortBy{resolved_column(message, match[1].str()), is_descending(first_matched(match, {2, 3}))});
        });

    // Keep or remove columns.
    add(R"(^(?:keep|select|show)\s+(?:only\s+)?(?:the\s+)?columns?\s+(.+?)(?:\s+only)?$)", english,
        named_columns<KeepColumns>);
    // With the names in front of "columns", the word "only" is required. The pattern above handles
    // the names after "columns", where it is optional.
    add(R"(^keep\s+only\s+(?:the\s+)?(.+?)\s+columns?$)", english, named_columns<KeepColumns>);
    add(R"(^(?:drop|remove|delete)\s+(?:the\s+)?columns?\s+(.+)$)", english, named_columns<DropColumns>);
    add(R"(^(?:drop|remove|delete)\s+(?:the\s+)?(.+?)\s+columns?$)", english, named_columns<DropColumns>);
    add(R"(^(?:只)?保留(?:列|字段)(.+)$)", chinese, named_columns<KeepColumns>);
    // A counting word before "列" is matched outside the capture: "保留价格和城市两列" captures "价格和城市",
    // which resolved_list splits into two names.
    add(R"(^(?:只)?保留(.+?)(?:这几|这两|这些|这|两个|三个|四个|两|三|四)?(?:列|字段)$)", chinese,
        named_columns<KeepColumns>);
    add(R"(^(?:删除|去掉|删掉|移除|去除)(?:列|字段)(.+)$)", chinese, named_columns<DropColumns>);
    // The closing "列" or "字段" keeps this apart from the requests that remove rows, which end in
    // words such as "行" or "记录".
    add(R"(^(?:删除|去掉|删掉|移除|去除)(.+?)(?:这几|这两|这些|这|两个|三个|四个|两|三|四)?(?:列|字段)$)", chinese,
        named_columns<DropColumns>);
    return patterns;
}

#undef COLUMN
#undef SORT_DIRECTION_EN
#undef SORT_DIRECTION_ZH
#undef COMPARISON_EN
#undef COMPARISON_ZH
#undef AGGREGATE_ZH
#undef MISSING_ZH
#undef AGGREGATE_EN
#undef STATISTIC_EN
#undef STATISTIC_ZH
#undef DRAW_ZH
#undef REMOVE_EN
#undef REMOVE_ZH
#undef MISSING_EN

} // namespace

namespace {

std::optional<RecognisedRequest> matched_request(const PreparedMessage& message)
{
    // The expressions are compiled once, on the first call, and initialisation of a local static
    // is thread-safe. If make_patterns throws, the list stays uninitialised and the next call
    // tries again.
    static const std::vector<Pattern> patterns = make_patterns();
    for (const Pattern& pattern : patterns) {
        Match match;
        // regex_match needs the whole text to fit, so words that an expression does not provide
        // for make it fail instead of being ignored. The match holds iterators into message.text,
        // which has to stay unchanged until the builder has run.
        if (!std::regex_match(message.text, match, pattern.expression))
            continue;
        // A builder that returns nothing does not end the search, and the later patterns still get
        // their turn.
        if (auto request = pattern.build(message, match))
            return RecognisedRequest{std::move(*request), pattern.language};
    }
    return std::nullopt;
}

// A grouping or a count of values followed by "… and draw a bar chart" ("按 city 分组对 amount 求和
// 画柱状图"): the same numbers, drawn.
std::optional<RecognisedRequest> drawn_as_bars(const PreparedMessage& message)
{
    // "…, then plot it", "… and draw a bar chart", "… as a bar chart".
    static const std::regex english(
        R"(^(.+?)\s*,?\s+(?:and\s+)?(?:then\s+)?(?:)"
        R"((?:plot|draw|chart)\s+(?:it|them|this|that)(?:\s+as\s+a\s+bar\s+(?:chart|graph))?)"
        R"(|(?:plot|draw|show)\s+(?:it\s+)?(?:as\s+)?(?:a\s+)?bar\s+(?:chart|graph|plot))"
        R"(|as\s+a\s+bar\s+(?:chart|graph|plot))$)",
        std::regex::ECMAScript | std::regex::icase);
    // The space before the ending is optional, unlike in the English expression, because Chinese
    // text is usually written without spaces between words.
    static const std::regex chinese(
        R"(^(.+?)\s*,?\s*(?:并|然后|再|并且)?\s*(?:画|绘制|画出|绘出|生成|做|做成|画成)(?:成|出)?(?:一个|一张|个|张)?)"
        R"((?:柱状图|条形图|柱形图|柱图)$)");
    Match match;
    // Both expressions put the request in front of the ending into their first group, so the steps
    // below serve either language.
    if (!std::regex_match(message.text, match, english) && !std::regex_match(message.text, match, chinese))
        return std::nullopt;
    // The whole message is copied, not just its text, because placeholders left in the shortened
    // text still index the quoted lists.
    PreparedMessage rest = message;
    rest.text = match[1].str();
    // This calls matched_request and not recognised_request, so one ending is removed and there is
    // no recursion. "group by city and sum amount and plot it" is looked up as "group by city and
    // sum amount".
    auto recognised = matched_request(rest);
    if (!recognised)
        return std::nullopt;
    // Three kinds of request carry a group to draw bars for. Anything else returns nothing, and
    // recognised_request then tries the complete message.
    if (const auto* grouped = std::get_if<GroupBy>(&recognised->request))
        return RecognisedRequest{BarChart{grouped->group, grouped->aggregate, grouped->column}, recognised->language};
    // Counting requests have no column to aggregate, so the chart gets Aggregate::count and an
    // empty column, as the chart patterns for rows per group do.
    if (const auto* counted = std::get_if<CountRowsBy>(&recognised->request))
        return RecognisedRequest{BarChart{counted->group, Aggregate::count, std::nullopt}, recognised->language};
    if (const auto* values = std::get_if<CountValues>(&recognised->request))
        return RecognisedRequest{BarChart{values->column, Aggregate::count, std::nullopt}, recognised->language};
    return std::nullopt;
}

} // namespace

std::optional<RecognisedRequest> recognised_request(const PreparedMessage& message)
{
    // An empty result here is not final: it may mean that there was no chart ending, or that the
    // text before it was not recognised or cannot be drawn as bars. A direct request such as "bar
    // chart of rows per city" is handled by the pattern list.
    if (auto drawn = drawn_as_bars(message))
        return drawn;
    return matched_request(message);
}

} // namespace vellora::service::offline
