"""Runs that answer: a value in `result` and charts come back beside the table, which only `df`
changes."""

import json
import re

import pytest


def answer(helper, code):
    return json.loads(helper.execute_answer(code))


def preview(helper):
    shown = json.loads(helper.get_current_preview())
    return shown["columns"], shown["rows"]


@pytest.fixture
def loaded(helper, fixture_path):
    helper.load_and_preview(fixture_path("people.csv"))
    return helper


VALUE_CASES = [
    # (code, expected answer)
    ("result = len(df)", {"kind": "number", "text": "3"}),
    ("result = 1234567", {"kind": "number", "text": "1,234,567"}),
    ("result = 1234.5678", {"kind": "number", "text": "1,234.57"}),
    ("result = 2.50", {"kind": "number", "text": "2.5"}),
    ("result = 0.000123456", {"kind": "number", "text": "0.0001235"}),
    ("result = float('nan')", {"kind": "number", "text": "NaN"}),
    ("result = np.int64(-42)", {"kind": "number", "text": "-42"}),
    ("result = np.float64(7.0)", {"kind": "number", "text": "7"}),
    ("result = 'Loaded'", {"kind": "text", "text": "Loaded"}),
    ("result = True", {"kind": "text", "text": "True"}),
    (
        "result = pd.Series([3, 1], index=pd.Index(['a', 'b'], name='k'), name='n')",
        {
            "kind": "table",
            "columns": ["k", "n"],
            "rows": [["a", "3"], ["b", "1"]],
            "more_rows": 0,
            "more_columns": 0,
        },
    ),
    (
        "result = pd.Series([1.5, 2.0])",
        {
            "kind": "table",
            "columns": ["value"],
            "rows": [["1.5"], ["2"]],
            "more_rows": 0,
            "more_columns": 0,
        },
    ),
]


@pytest.mark.parametrize("code,expected", VALUE_CASES)
def test_result_is_handed_back_and_the_table_stays(loaded, code, expected):
    before = preview(loaded)
    outcome = answer(loaded, code)
    assert outcome["result"] == expected
    assert outcome["data_changed"] is False
    assert preview(loaded) == before


def test_large_results_are_bounded_with_counts(loaded):
    limits = loaded.limits
    outcome = answer(loaded, "result = pd.DataFrame(np.arange(100 * 30).reshape(100, 30))")
    table = outcome["result"]
    assert len(table["rows"]) == limits.ANSWER_MAX_ROWS
    assert len(table["columns"]) == limits.ANSWER_MAX_COLUMNS
    assert table["more_rows"] == 100 - limits.ANSWER_MAX_ROWS
    assert table["more_columns"] == 30 - limits.ANSWER_MAX_COLUMNS
    long_text = answer(loaded, "result = 'x' * 100_000")["result"]["text"]
    assert len(long_text) == limits.ANSWER_MAX_TEXT_CHARS and long_text.endswith("…")


CHANGE_CASES = [
    # (code, data changed): only a different `df` is a change.
    ("df = df[df['id'] > 1]", True),
    ("df['id'] = df['id'] * 2", True),
    ("df = df.rename(columns={'id': 'key'})", True),
    ("df = df.copy()", False),
    ("df = df.sort_values('id')", False),
    ("result = df.head(1)", False),
    ("x = 1", False),
]


@pytest.mark.parametrize("code,changed", CHANGE_CASES)
def test_only_a_different_df_changes_the_data(loaded, code, changed):
    before = preview(loaded)
    outcome = answer(loaded, code)
    assert outcome["data_changed"] is changed
    assert (preview(loaded) != before) is changed


def test_a_failing_run_changes_nothing_and_leaves_no_figure_behind(loaded):
    before = preview(loaded)
    with pytest.raises(ZeroDivisionError):
        loaded.execute_answer(
            "import matplotlib.pyplot as plt\nplt.plot([1, 2])\ndf = df.head(1)\n1 / 0"
        )
    assert preview(loaded) == before
    import matplotlib.pyplot as plt

    assert plt.get_fignums() == []
    assert answer(loaded, "result = 1")["charts"] == []


def test_scripts_still_make_a_result_table_the_data(loaded):
    loaded.execute_script("result = df[['name']]")
    assert preview(loaded)[0] == ["name"]


DRAW = "import matplotlib.pyplot as plt\nfor i in range({n}):\n    plt.figure()\n    plt.plot([0, i])\n"


@pytest.mark.parametrize("count", [3, 30])
def test_figures_are_collected_as_svg_and_bounded(loaded, count):
    limits = loaded.limits
    outcome = answer(loaded, DRAW.format(n=count))
    shown = min(count, limits.CHARTS_MAX_PER_RUN)
    assert len(outcome["charts"]) == shown
    assert outcome["charts_left_out"] == count - shown
    assert outcome["charts_too_large"] == 0
    for chart in outcome["charts"]:
        assert chart["svg"].lstrip().startswith("<?xml") and "<svg" in chart["svg"]
        assert (chart["width"], chart["height"]) == (461, 346)
        # Black text and axes become light in the dark variant; nothing else differs.
        assert "#000000" in chart["svg"] and "#000000" not in chart["svg_dark"]
        assert chart["svg_dark"].replace("#e2e8f0", "#000000").count("#000000") == chart[
            "svg"
        ].count("#000000")
    import matplotlib
    import matplotlib.pyplot as plt

    assert matplotlib.get_backend().lower() == "agg"
    assert plt.get_fignums() == []


def test_oversized_charts_are_left_out_and_counted(loaded, monkeypatch):
    monkeypatch.setattr(loaded.limits, "CHART_MAX_SVG_BYTES", 100_000)
    monkeypatch.setattr(loaded.limits, "CHART_MAX_INCHES", 4.0)
    outcome = answer(
        loaded,
        "import matplotlib.pyplot as plt\n"
        "plt.figure(figsize=(20, 10))\nplt.plot([1, 2])\n"
        "plt.figure()\nplt.scatter(np.arange(5000), np.arange(5000))\n",
    )
    assert outcome["charts_too_large"] == 1
    (chart,) = outcome["charts"]
    assert (chart["width"], chart["height"]) == (288, 144)


def test_bar_heights_follow_the_values(loaded):
    # The order of the groups: "Zürich" sorts before the Chinese names.
    outcome = answer(
        loaded, "df.groupby('city')['visits'].sum().plot.bar()\nresult = df['visits'].sum()"
    )
    svg = outcome["charts"][0]["svg"]
    heights = [
        float(bottom) - float(top)
        for bottom, top in re.findall(
            r'<g id="patch_\d+">\s*<path d="M [\d.]+ ([\d.]+) \s*L [\d.]+ [\d.]+ \s*'
            r"L [\d.]+ ([\d.]+) \s*L [\d.]+ [\d.]+ \s*z",
            svg,
        )
    ]
    sums = [0, 7, 3]  # Zürich (its one value is missing), 上海, 北京
    assert len(heights) == len(sums)
    scale = max(heights) / max(sums)
    assert heights == pytest.approx([value * scale for value in sums], rel=1e-3)
