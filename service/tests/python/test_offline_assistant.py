"""The offline assistant's answers, asked of the running service in English and in Chinese, with
the code of each answer run through the program's own bridge_helper on a fixture table."""

import json
import math
import os
import re

import pandas as pd
import pytest

# orders.csv: 8 data rows; rows 3 and 7 are empty; row 5 repeats row 2; Chen has no amount and
# Dee no quantity.
COLUMNS = ["order", "customer", "city", "amount", "quantity"]


def code_of(content):
    start = content.index("```python") + len("```python")
    end = content.index("```", start)
    return content[start:end].strip()


def number(text):
    return float(text) if text not in ("", "nan", "NaN") else math.nan


def column(preview, name):
    index = preview["columns"].index(name)
    return [row[index] for row in preview["rows"]]


def check_empty_rows_dropped(preview):
    assert len(preview["rows"]) == 6
    assert all(any(cell != "" for cell in row) for row in preview["rows"])


def check_duplicates_dropped(preview):
    # The repeated order and the second empty row go.
    assert len(preview["rows"]) == 6
    assert column(preview, "customer").count("Bo") == 1


def check_sorted_descending(preview):
    amounts = [number(cell) for cell in column(preview, "amount")]
    present = [a for a in amounts if not math.isnan(a)]
    assert present == sorted(present, reverse=True) and present[0] == 300
    assert all(math.isnan(a) for a in amounts[len(present) :])


def check_sorted_ascending(preview):
    names = [cell for cell in column(preview, "customer") if cell]
    assert names == sorted(names)


def check_amount_over_100(preview):
    assert column(preview, "customer") == ["Ana", "Dee"]


def check_city_beijing(preview):
    assert column(preview, "customer") == ["Ana", "Chen"]


def check_city_not_beijing(preview):
    assert "Beijing" not in column(preview, "city") and "Bo" in column(preview, "customer")


def check_customer_contains_e(preview):
    assert column(preview, "customer") == ["Chen", "Dee", "Eli"]


def check_quantity_at_most_2(preview):
    assert column(preview, "customer") == ["Ana", "Bo", "Bo"]


def check_kept_columns(preview):
    assert preview["columns"] == ["customer", "city"]
    assert len(preview["rows"]) == 8


def check_dropped_column(preview):
    assert preview["columns"] == ["order", "customer", "city", "amount"]


def check_renamed(preview):
    assert preview["columns"] == ["order", "customer", "town", "amount", "quantity"]
    assert column(preview, "town")[0] == "Beijing"


def check_filled_everywhere(preview):
    assert all(cell != "" for row in preview["rows"] for cell in row)
    assert column(preview, "amount")[3] == "0"


def check_filled_amount(preview):
    assert column(preview, "amount")[3] == "0"
    assert column(preview, "quantity")[5] == ""


def groups(preview, value_column):
    return {row[0]: row[preview["columns"].index(value_column)] for row in preview["rows"]}


def check_sum_by_city(preview):
    assert preview["columns"] == ["city", "amount"]
    totals = groups(preview, "amount")
    assert (number(totals["Beijing"]), number(totals["Shanghai"]), number(totals["Shenzhen"])) == (
        120.5,
        202,
        300,
    )


def check_mean_by_city(preview):
    means = groups(preview, "amount")
    assert (
        number(means["Beijing"]),
        number(means["Shanghai"]),
        number(means["Shenzhen"]),
    ) == pytest.approx((120.5, 202 / 3, 300))


def check_count_of_column_by_city(preview):
    counts = groups(preview, "quantity")
    assert (counts["Beijing"], counts["Shanghai"], counts["Shenzhen"]) == ("2", "3", "0")


def check_rows_by_city(preview):
    assert preview["columns"] == ["city", "count"]
    counts = groups(preview, "count")
    assert (counts["Beijing"], counts["Shanghai"], counts["Shenzhen"]) == ("2", "3", "1")
    assert sum(int(c) for c in counts.values()) == 8


def check_rows_with_missing_dropped(preview):
    assert column(preview, "customer") == ["Ana", "Bo", "Bo", "Eli"]


def check_rows_without_amount_dropped(preview):
    assert column(preview, "customer") == ["Ana", "Bo", "Bo", "Dee", "Eli"]


def check_rows_without_amount_kept(preview):
    assert column(preview, "customer") == ["", "Chen", ""]


CASES = [
    # (title_en, check, English requests, Chinese requests)
    (
        "Drop empty rows",
        check_empty_rows_dropped,
        ["drop the empty rows", "Please remove blank rows.", "delete rows that are empty"],
        ["删除空行", "请帮我去掉所有空白行。"],
    ),
    (
        "Drop duplicate rows",
        check_duplicates_dropped,
        ["remove duplicate rows", "drop duplicates", "deduplicate the data"],
        ["删除重复行", "去重"],
    ),
    (
        "Sort by amount (descending)",
        check_sorted_descending,
        [
            "sort by amount descending",
            "Sort the rows by amount, largest first",
            "order by amount desc",
        ],
        ["按 amount 降序排序", "按照amount从大到小排序"],
    ),
    (
        "Sort by customer (ascending)",
        check_sorted_ascending,
        ["sort by customer", "sort by customer ascending"],
        ["按 customer 升序排序", "按customer排序"],
    ),
    (
        None,
        check_amount_over_100,
        ["keep rows where amount > 100", "show only rows where amount is greater than 100"],
        ["保留 amount 大于 100 的行", "筛选出amount>100的行"],
    ),
    (
        None,
        check_city_beijing,
        [
            "keep rows where city is Beijing",
            "filter rows where city == 'Beijing'",
            "keep rows where city is beijing",
        ],
        ["筛选 city 等于 Beijing 的行", "只保留city是Beijing的行"],
    ),
    (
        None,
        check_city_not_beijing,
        ["keep rows where city != Beijing", "keep rows where city != BEIJING"],
        ["保留 city 不等于 Beijing 的行"],
    ),
    (
        None,
        check_customer_contains_e,
        ["keep rows where customer contains e"],
        ["保留 customer 包含 e 的行"],
    ),
    (
        None,
        check_quantity_at_most_2,
        ["keep the rows where quantity is at most 2"],
        ["保留 quantity 小于等于 2 的行"],
    ),
    (
        "Keep columns",
        check_kept_columns,
        [
            "keep columns customer, city",
            "keep only the customer and city columns",
            "select columns customer and city",
        ],
        ["只保留 customer、city 列", "保留列 customer，city"],
    ),
    (
        "Remove columns",
        check_dropped_column,
        ["drop column quantity", "remove the quantity column"],
        ["删除 quantity 列", "删除列 quantity"],
    ),
    (
        "Rename city to town",
        check_renamed,
        ["rename city to town", 'rename column "city" to "town"'],
        ["把 city 列重命名为 town", "将city改名为town"],
    ),
    (
        "Fill missing values",
        check_filled_everywhere,
        ["fill missing values with 0", "replace empty cells with 0"],
        ["用 0 填充缺失值", "将缺失值填充为0"],
    ),
    (
        "Fill missing values in amount",
        check_filled_amount,
        ["fill missing values in amount with 0", "fill the amount column's missing values with 0"],
        ["把 amount 列的缺失值填充为 0", "用0填充amount的缺失值"],
    ),
    (
        "Sum of amount by city",
        check_sum_by_city,
        ["group by city and sum amount", "total amount per city", "sum of amount by city"],
        ["按 city 分组对 amount 求和", "按city分组计算amount的总和"],
    ),
    (
        "Average of amount by city",
        check_mean_by_city,
        ["average amount by city", "group by city and average amount"],
        ["按 city 分组求 amount 的平均值", "按city计算amount的平均值"],
    ),
    (
        "Count of quantity by city",
        check_count_of_column_by_city,
        ["group by city and count quantity", "count quantity by city"],
        ["按 city 分组统计 quantity 的数量"],
    ),
    (
        "Rows per city",
        check_rows_by_city,
        ["count rows by city", "group by city and count"],
        ["按 city 统计行数", "按city分组计数"],
    ),
    # "求" between the column and the aggregate is a word, not part of the column's name.
    (
        "Average of amount by city",
        check_mean_by_city,
        ["group by city and average amount"],
        ["按 city 分组对 amount 求平均值", "按 city 对 amount 求平均值", "按city分组对amount计算平均值"],
    ),
    # Plain phrasings of the filter and of missing values.
    (
        "Drop rows with missing values",
        check_rows_with_missing_dropped,
        [
            "Drop the rows with missing values",
            "remove rows with empty cells",
            "drop rows that have any missing values",
        ],
        ["删除有缺失值的行", "去掉包含空值的行"],
    ),
    (
        "Drop rows with missing amount",
        check_rows_without_amount_dropped,
        [
            "remove rows where amount is empty",
            "drop rows with missing amount",
            "drop rows with missing values in amount",
        ],
        ["删除 amount 为空的行", "去掉amount缺失的行"],
    ),
    (
        None,
        check_city_beijing,
        [
            "show only the rows where city is Beijing",
            "where city is Beijing",
            "rows where city = Beijing",
        ],
        ["只显示 city 是 Beijing 的行"],
    ),
    (None, check_rows_without_amount_kept, ["keep rows where amount is empty"], ["保留 amount 为空的行"]),
]


def request_cases():
    for title, check, english, chinese in CASES:
        for message in english:
            yield pytest.param(message, title, check, "en", id=message)
        for message in chinese:
            yield pytest.param(message, title, check, "zh", id=message)


@pytest.mark.parametrize("message, title, check, language", list(request_cases()))
def test_each_request_answers_code_that_does_it(
    service, license_key, helper, fixture_path, message, title, check, language
):
    status, headers, body = service.chat(license_key, message)
    assert status == 200, body
    assert int(headers["x-daily-requests-used"]) >= 1
    answer = json.loads(body)
    content = answer["choices"][0]["message"]["content"]
    assert content.count("```python") == 1, content
    if title is not None:
        assert answer["title_en"] == title
    assert answer["title_zh"] and answer["summary_en"] and answer["summary_zh"]
    explanation = content[: content.index("```python")]
    has_chinese = any("\u4e00" <= character <= "\u9fff" for character in explanation)
    assert has_chinese == (language == "zh"), explanation

    helper.load_and_preview(fixture_path("orders.csv"))
    outcome = json.loads(helper.execute_answer(code_of(content)))
    assert outcome["status"].startswith("Script finished:"), outcome
    assert outcome["data_changed"] is True
    check(json.loads(helper.get_current_preview()))


ORDERS = None


def orders():
    """The fixture as pandas reads it: what every answer is compared with."""
    global ORDERS
    if ORDERS is None:
        ORDERS = pd.read_csv(
            os.path.join(os.path.dirname(__file__), "..", "fixtures", "orders.csv")
        )
    return ORDERS


def readable(helper, value):
    return {"kind": "number", "text": helper.answers.readable_number(value)}


def table_of(series):
    return [[str(key), str(value)] for key, value in series.items()]


def check_row_count(helper, outcome):
    assert outcome["result"] == readable(helper, len(orders()))


def check_description(helper, outcome):
    table = outcome["result"]
    assert table["kind"] == "table" and table["columns"] == ["index", *COLUMNS]
    statistics = [row[0] for row in table["rows"]]
    assert statistics[:4] == ["count", "unique", "top", "freq"] and "mean" in statistics
    amount = COLUMNS.index("amount") + 1
    assert table["rows"][0][amount] == str(orders()["amount"].count())
    assert float(table["rows"][statistics.index("mean")][amount]) == pytest.approx(
        orders()["amount"].mean()
    )


def statistic(name):
    def check(helper, outcome):
        assert outcome["result"] == readable(helper, getattr(orders()["amount"], name)())

    return check


def check_city_counts(helper, outcome):
    counts = orders()["city"].value_counts(dropna=False)
    assert outcome["result"]["rows"] == [
        ["" if pd.isna(k) else k, str(v)] for k, v in counts.items()
    ]


def check_share_over_100(helper, outcome):
    matching = int((orders()["amount"] > 100).sum())
    share = f"{matching / len(orders()):.1%}"
    assert outcome["result"]["text"].startswith(share)
    assert (
        f"{matching:,}" in outcome["result"]["text"]
        and str(len(orders())) in outcome["result"]["text"]
    )


def check_quantity_share_of_amount(helper, outcome):
    assert (
        outcome["result"]["text"] == f"{orders()['quantity'].sum() / orders()['amount'].sum():.1%}"
    )


def bar_heights(svg):
    """The heights of the bars of a matplotlib bar chart, in drawing units, left to right."""
    return [
        float(bottom) - float(top)
        for bottom, top in re.findall(
            r'<g id="patch_\d+">\s*<path d="M [\d.]+ ([\d.]+) \s*L [\d.]+ [\d.]+ \s*'
            r"L [\d.]+ ([\d.]+) \s*L [\d.]+ [\d.]+ \s*z",
            svg,
        )
    ]


def bars_of(values):
    def check(helper, outcome):
        (chart,) = outcome["charts"]
        heights = bar_heights(chart["svg"])
        expected = values().tolist()
        assert len(heights) == len(expected)
        scale = max(heights) / max(expected)
        assert heights == pytest.approx([v * scale for v in expected], rel=1e-3)

    return check


def one_chart(helper, outcome):
    assert len(outcome["charts"]) == 1 and "<svg" in outcome["charts"][0]["svg"]


ANSWER_CASES = [
    # (check, English requests, Chinese requests): answers and charts, the table left as it was.
    # "count" and "describe" answer; the table stays, so asking "count" again gives the same count.
    (
        check_row_count,
        ["how many rows are there?", "count the rows", "number of rows"],
        ["有多少行", "统计行数"],
    ),
    (check_description, ["describe the table", "show summary statistics"], ["描述数据", "显示统计摘要"]),
    (
        statistic("sum"),
        ["what is the total amount?", "sum of amount"],
        ["amount 的总和是多少", "求 amount 的和"],
    ),
    (
        statistic("mean"),
        ["what is the average amount?", "mean amount"],
        ["amount 的平均值", "计算amount的平均值"],
    ),
    (statistic("median"), ["median amount", "what's the median of amount"], ["amount 的中位数"]),
    (statistic("min"), ["minimum amount", "the smallest amount"], ["amount 的最小值是多少"]),
    (statistic("max"), ["maximum amount", "what is the highest amount"], ["amount的最大值"]),
    (
        check_city_counts,
        ["count values of city", "value counts of city", "how many of each city"],
        ["统计 city 各值的数量", "city 每个值出现的次数"],
    ),
    (
        check_share_over_100,
        [
            "what share of rows have amount > 100?",
            "percentage of rows where amount is greater than 100",
        ],
        ["amount 大于 100 的行占比", "amount>100 的比例"],
    ),
    (
        check_quantity_share_of_amount,
        ["quantity as a share of amount", "share of quantity in amount"],
        ["quantity 占 amount 的比例"],
    ),
    (
        bars_of(lambda: orders().groupby("city", dropna=False)["amount"].sum()),
        [
            "bar chart of amount by city",
            "plot the sum of amount by city",
            "group by city and sum amount, then plot it",
        ],
        ["按 city 分组对 amount 求和 画柱状图", "按city分组对amount求和,并画柱状图"],
    ),
    (
        bars_of(lambda: orders().groupby("city", dropna=False)["amount"].mean().dropna()),
        ["plot average amount by city"],
        ["按 city 分组求 amount 的平均值 画条形图"],
    ),
    (
        bars_of(lambda: orders().groupby("city", dropna=False).size()),
        ["bar chart of rows per city", "plot the number of rows by city"],
        ["按 city 统计行数 画柱状图"],
    ),
    (
        one_chart,
        ["histogram of amount", "plot the distribution of amount"],
        ["amount 的直方图", "画 amount 的直方图"],
    ),
    (
        one_chart,
        ["line chart of amount over order", "plot amount over order"],
        ["amount 随 order 变化的折线图"],
    ),
    (
        one_chart,
        ["scatter plot of amount against quantity", "scatter quantity and amount"],
        ["quantity 和 amount 的散点图"],
    ),
]


def answer_cases():
    for check, english, chinese in ANSWER_CASES:
        for message in english + chinese:
            yield pytest.param(message, check, id=message)


@pytest.mark.parametrize("message, check", list(answer_cases()))
def test_each_question_is_answered_without_changing_the_table(
    service, license_key, helper, fixture_path, message, check
):
    status, _, body = service.chat(license_key, message)
    assert status == 200, body
    content = json.loads(body)["choices"][0]["message"]["content"]
    assert content.count("```python") == 1, content
    helper.load_and_preview(fixture_path("orders.csv"))
    before = helper.get_current_preview()
    outcome = json.loads(helper.execute_answer(code_of(content)))
    assert outcome["data_changed"] is False, outcome["status"]
    assert helper.get_current_preview() == before
    check(helper, outcome)


@pytest.mark.parametrize(
    "message, said",
    [
        # A change says how much it changed.
        ("drop the empty rows", "Rows removed: 2; rows left: 6."),
        ("删除空行", "已删除 2 行，剩余 6 行。"),
        ("drop duplicates", "Rows removed: 2; rows left: 6."),
        ("drop column quantity", "Columns removed: 1; columns left: 4."),
        ("fill missing values in amount with 0", "Cells filled: 3."),
        ("group by city and sum amount", "Groups: 4."),
        ("按 city 分组对 amount 求和", "共 4 组。"),
    ],
)
def test_changes_say_how_much_changed(service, license_key, helper, fixture_path, message, said):
    _, _, body = service.chat(license_key, message)
    helper.load_and_preview(fixture_path("orders.csv"))
    outcome = json.loads(
        helper.execute_answer(code_of(json.loads(body)["choices"][0]["message"]["content"]))
    )
    assert outcome["result"] == {"kind": "text", "text": said}


@pytest.mark.parametrize("message", ["plot a pie chart of amount", "画一张图", "sort"])
def test_a_request_it_does_not_know_gets_a_plain_answer(service, license_key, message):
    status, _, body = service.chat(license_key, message)
    assert status == 200
    content = json.loads(body)["choices"][0]["message"]["content"]
    assert "```" not in content
    assert ("删除空行" in content) == ("画" in message)


def test_only_answers_count_against_the_daily_limit(service, license_key):
    # The list of what the assistant understands does not use up one of the day's requests.
    _, headers, _ = service.chat(license_key, "count the rows")
    used = int(headers["x-daily-requests-used"])
    for message in ["plot a pie chart of amount", "画一张图"]:
        status, headers, _ = service.chat(license_key, message)
        assert status == 200
        assert int(headers["x-daily-requests-used"]) == used
    _, headers, _ = service.chat(license_key, "how many rows are there")
    assert int(headers["x-daily-requests-used"]) == used + 1


def test_a_missing_column_fails_clearly_and_keeps_the_data(
    service, license_key, helper, fixture_path
):
    _, _, body = service.chat(license_key, "sort by price descending")
    code = code_of(json.loads(body)["choices"][0]["message"]["content"])
    helper.load_and_preview(fixture_path("orders.csv"))
    before = helper.get_current_preview()
    with pytest.raises(KeyError, match="price"):
        helper.execute_script(code)
    assert helper.get_current_preview() == before


def test_counting_twice_gives_the_same_count(service, license_key, helper, fixture_path):
    _, _, body = service.chat(license_key, "count the rows")
    code = code_of(json.loads(body)["choices"][0]["message"]["content"])
    helper.load_and_preview(fixture_path("orders.csv"))
    first = json.loads(helper.execute_answer(code))["result"]
    second = json.loads(helper.execute_answer(code))["result"]
    assert first == second == {"kind": "number", "text": "8"}
