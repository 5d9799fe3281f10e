"""The offline assistant's answers, asked of the running service in English and in Chinese, with
the code of each answer run through the program's own bridge_helper on a fixture table."""

import json
import math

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
    assert all(math.isnan(a) for a in amounts[len(present):])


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
    assert (number(totals["Beijing"]), number(totals["Shanghai"]), number(totals["Shenzhen"])) == (120.5, 202, 300)


def check_mean_by_city(preview):
    means = groups(preview, "amount")
    assert (number(means["Beijing"]), number(means["Shanghai"]), number(means["Shenzhen"])) == pytest.approx(
        (120.5, 202 / 3, 300))


def check_count_of_column_by_city(preview):
    counts = groups(preview, "quantity")
    assert (counts["Beijing"], counts["Shanghai"], counts["Shenzhen"]) == ("2", "3", "0")


def check_rows_by_city(preview):
    assert preview["columns"] == ["city", "count"]
    counts = groups(preview, "count")
    assert (counts["Beijing"], counts["Shanghai"], counts["Shenzhen"]) == ("2", "3", "1")
    assert sum(int(c) for c in counts.values()) == 8


def check_described(preview):
    assert preview["columns"] == ["statistic", *COLUMNS]
    statistics = column(preview, "statistic")
    assert statistics[0] == "count" and "mean" in statistics
    assert number(column(preview, "amount")[0]) == 5


def check_counted(preview):
    assert (preview["columns"], preview["rows"]) == (["rows"], [["8"]])


CASES = [
    # (title_en, check, English requests, Chinese requests)
    ("Drop empty rows", check_empty_rows_dropped,
     ["drop the empty rows", "Please remove blank rows.", "delete rows that are empty"],
     ["删除空行", "请帮我去掉所有空白行。"]),
    ("Drop duplicate rows", check_duplicates_dropped,
     ["remove duplicate rows", "drop duplicates", "deduplicate the data"],
     ["删除重复行", "去重"]),
    ("Sort by amount (descending)", check_sorted_descending,
     ["sort by amount descending", "Sort the rows by amount, largest first", "order by amount desc"],
     ["按 amount 降序排序", "按照amount从大到小排序"]),
    ("Sort by customer (ascending)", check_sorted_ascending,
     ["sort by customer", "sort by customer ascending"],
     ["按 customer 升序排序", "按customer排序"]),
    (None, check_amount_over_100,
     ["keep rows where amount > 100", "show only rows where amount is greater than 100"],
     ["保留 amount 大于 100 的行", "筛选出amount>100的行"]),
    (None, check_city_beijing,
     ["keep rows where city is Beijing", "filter rows where city == 'Beijing'"],
     ["筛选 city 等于 Beijing 的行", "只保留city是Beijing的行"]),
    (None, check_city_not_beijing, ["keep rows where city != Beijing"], ["保留 city 不等于 Beijing 的行"]),
    (None, check_customer_contains_e, ["keep rows where customer contains e"], ["保留 customer 包含 e 的行"]),
    (None, check_quantity_at_most_2, ["keep the rows where quantity is at most 2"], ["保留 quantity 小于等于 2 的行"]),
    ("Keep columns", check_kept_columns,
     ["keep columns customer, city", "keep only the customer and city columns", "select columns customer and city"],
     ["只保留 customer、city 列", "保留列 customer，city"]),
    ("Remove columns", check_dropped_column,
     ["drop column quantity", "remove the quantity column"],
     ["删除 quantity 列", "删除列 quantity"]),
    ("Rename city to town", check_renamed,
     ["rename city to town", "rename column \"city\" to \"town\""],
     ["把 city 列重命名为 town", "将city改名为town"]),
    ("Fill missing values", check_filled_everywhere,
     ["fill missing values with 0", "replace empty cells with 0"],
     ["用 0 填充缺失值", "将缺失值填充为0"]),
    ("Fill missing values in amount", check_filled_amount,
     ["fill missing values in amount with 0", "fill the amount column's missing values with 0"],
     ["把 amount 列的缺失值填充为 0", "用0填充amount的缺失值"]),
    ("Sum of amount by city", check_sum_by_city,
     ["group by city and sum amount", "total amount per city", "sum of amount by city"],
     ["按 city 分组对 amount 求和", "按city分组计算amount的总和"]),
    ("Average of amount by city", check_mean_by_city,
     ["average amount by city", "group by city and average amount"],
     ["按 city 分组求 amount 的平均值", "按city计算amount的平均值"]),
    ("Count of quantity by city", check_count_of_column_by_city,
     ["group by city and count quantity", "count quantity by city"],
     ["按 city 分组统计 quantity 的数量"]),
    ("Rows per city", check_rows_by_city,
     ["count rows by city", "group by city and count"],
     ["按 city 统计行数", "按city分组计数"]),
    ("Describe the table", check_described,
     ["describe the table", "show summary statistics", "describe"],
     ["描述数据", "显示统计摘要"]),
    ("Count the rows", check_counted,
     ["count the rows", "how many rows are there?", "number of rows"],
     ["有多少行", "统计行数"]),
]


def request_cases():
    for title, check, english, chinese in CASES:
        for message in english:
            yield pytest.param(message, title, check, "en", id=message)
        for message in chinese:
            yield pytest.param(message, title, check, "zh", id=message)


@pytest.mark.parametrize("message, title, check, language", list(request_cases()))
def test_each_request_answers_code_that_does_it(service, license_key, helper, fixture_path, message, title, check,
                                                language):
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
    outcome = helper.execute_script(code_of(content))
    assert outcome.startswith("Script finished:"), outcome
    check(json.loads(helper.get_current_preview()))


@pytest.mark.parametrize("message", ["plot a histogram of amount", "画一张图", "sort"])
def test_a_request_it_does_not_know_gets_a_plain_answer(service, license_key, message):
    status, _, body = service.chat(license_key, message)
    assert status == 200
    content = json.loads(body)["choices"][0]["message"]["content"]
    assert "```" not in content
    assert ("删除空行" in content) == ("画" in message)


def test_a_missing_column_fails_clearly_and_keeps_the_data(service, license_key, helper, fixture_path):
    _, _, body = service.chat(license_key, "sort by price descending")
    code = code_of(json.loads(body)["choices"][0]["message"]["content"])
    helper.load_and_preview(fixture_path("orders.csv"))
    before = helper.get_current_preview()
    with pytest.raises(KeyError, match="price"):
        helper.execute_script(code)
    assert helper.get_current_preview() == before
