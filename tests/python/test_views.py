"""The grid's view of the current table: search and sort over every row, windows of the view's rows,
answers dropped once the table or the view moved on, and a view kept for each step."""

import json

import numpy as np
import pandas as pd
import pytest


@pytest.fixture
def engine(helper):
    from bridge_helper import changes, history, state, views

    history.reset()
    state.reset()
    views.reset()
    return changes, views


def load(engine, tmp_path, frame, name="t.csv"):
    changes, _ = engine
    path = tmp_path / name
    frame.to_csv(path, index=False)
    described, _ = changes.open_table(str(path), rows=2).commit()
    return json.loads(described)


def set_view(engine, change, search="", column=-1, ascending=True):
    return json.loads(engine[1].set_view(change, search, column, ascending).commit())


def window(engine, change, view, first, count):
    outline, row_count, columns = engine[1].view_window(change, view, first, count)
    outline = json.loads(outline)
    if outline.get("stale"):
        return outline, None
    assert row_count == len(columns[0][1]) if columns else row_count == 0
    return outline, [[_text(kind, data[row]) for kind, data in columns] for row in range(row_count)]


def _text(kind, value):
    if kind == "text":
        return value
    if np.isnan(value):
        return ""
    return str(int(value)) if kind in ("int", "whole") else "{:.15g}".format(value)


PEOPLE = pd.DataFrame(
    {
        "n": [3, 1, 2, 1, 5],
        "name": ["Émile", "bob", "ÉMILIE", "Bob", None],
        "score": [2.5, None, 10.0, 9.0, 100.0],
        "mixed": ["10", "b", "9", "", "B"],
    }
)


@pytest.mark.parametrize(
    "search, column, ascending, first_cells",
    [
        # A search matches any cell in either case, full Unicode lower-casing included.
        ("émil", -1, True, ["3", "2"]),
        ("BOB", -1, True, ["1", "1"]),
        ("zzz", -1, True, []),
        # Numbers sort by value; equal keys keep their order in either direction.
        ("", 0, True, ["1", "1", "2", "3", "5"]),
        ("", 0, False, ["5", "3", "2", "1", "1"]),
        # Missing values last, in either direction.
        ("", 2, True, ["3", "1", "2", "5", "1"]),
        ("", 2, False, ["5", "2", "1", "3", "1"]),
        # Texts: numbers by value before words by code point, the empty cell last.
        ("", 3, True, ["2", "3", "5", "1", "1"]),
        ("", 3, False, ["1", "5", "3", "2", "1"]),
        # A search and a sort together.
        ("b", 0, False, ["5", "1", "1"]),
        # A column the table does not have sorts nothing.
        ("", 9, True, ["3", "1", "2", "1", "5"]),
    ],
)
def test_a_view_searches_and_sorts_every_row(
    engine, tmp_path, search, column, ascending, first_cells
):
    change = load(engine, tmp_path, PEOPLE)["change"]
    outline = set_view(engine, change, search, column, ascending)
    assert outline["view_rows"] == len(first_cells)
    assert outline["total_rows"] == 5
    _, rows = window(engine, change, outline["view"], 0, 100)
    assert [row[0] for row in rows] == first_cells


@pytest.mark.parametrize(
    "first, count, expected",
    [
        (0, 2, ["0", "1"]),
        (8, 5, ["8", "9"]),  # past the end: the rows there are
        (10, 5, []),  # at the end
        (50, 5, []),  # far past it
        (3, 0, []),
    ],
)
def test_a_window_holds_the_rows_there_are(engine, tmp_path, first, count, expected):
    change = load(engine, tmp_path, pd.DataFrame({"n": range(10)}))["change"]
    outline = set_view(engine, change)
    answered, rows = window(engine, change, outline["view"], first, count)
    assert [row[0] for row in rows] == expected
    assert answered["first"] == first
    assert answered["view_rows"] == 10


def test_an_empty_view_and_an_empty_table_answer_without_rows(engine, tmp_path):
    change = load(engine, tmp_path, pd.DataFrame({"n": range(3)}))["change"]
    outline = set_view(engine, change, "nothing matches")
    assert outline["view_rows"] == 0
    assert window(engine, change, outline["view"], 0, 10)[1] == []

    change = load(engine, tmp_path, pd.DataFrame({"a": [], "b": []}), "empty.csv")["change"]
    outline = set_view(engine, change, "", 0, False)
    assert (outline["view_rows"], outline["total_rows"]) == (0, 0)
    assert window(engine, change, outline["view"], 0, 10)[1] == []


def test_a_window_of_a_view_or_table_that_moved_on_is_stale(engine, tmp_path):
    change = load(engine, tmp_path, pd.DataFrame({"n": range(10)}))["change"]
    first = set_view(engine, change, "1")
    second = set_view(engine, change, "", 0, False)
    # The window asked for the first view arrives after the second was made.
    assert window(engine, change, first["view"], 0, 5)[0]["stale"]
    assert window(engine, change, second["view"], 0, 1)[1] == [["9"]]

    newer = load(engine, tmp_path, pd.DataFrame({"n": range(3)}), "other.csv")["change"]
    assert window(engine, change, second["view"], 0, 5)[0]["stale"]
    assert set_view(engine, change, "x")["stale"]
    assert not set_view(engine, newer, "x").get("stale")
    # A view worked out for a table that is replaced before it is committed is stale too.
    prepared = engine[1].set_view(newer, "1", -1, True)
    load(engine, tmp_path, pd.DataFrame({"n": range(4)}), "third.csv")
    assert json.loads(prepared.commit())["stale"]


def test_every_kind_of_column_reads_as_in_the_preview(engine, helper, tmp_path):
    from bridge_helper import history, state

    frame = pd.DataFrame(
        {
            "int": [1, -2, 3],
            "float": [0.1 + 0.2, 2.0, np.nan],
            "whole": [1.0, np.nan, 3.0],
            "text": ["a", "北京", ""],
            "bool": [True, False, True],
            "date": pd.to_datetime(["2024-01-02", "2024-01-03", None]),
            "time": pd.to_datetime(["2024-01-02 10:00", "2024-01-03", "2024-01-04"]),
            "category": pd.Categorical(["x", "y", "x"]),
            "nullable": pd.array([1, None, 3], dtype="Int64"),
        }
    )
    history.record(state.Table(frame=frame), "made")
    described = json.loads(engine[0].current_table(2)[0])
    change = described["change"]
    whole = json.loads(helper.get_current_preview())["rows"]
    outline = set_view(engine, change)
    _, rows = window(engine, change, outline["view"], 0, 3)
    assert rows == whole
    # A window of the last row alone reads as that row among the others.
    assert window(engine, change, outline["view"], 2, 1)[1] == [whole[2]]
    # Each kind sorts without failing, by value where it has one.
    for column in range(frame.shape[1]):
        sorted_outline = set_view(engine, change, "", column, False)
        assert sorted_outline["view_rows"] == 3
    assert [
        row[0]
        for row in window(engine, change, set_view(engine, change, "", 5, True)["view"], 0, 3)[1]
    ] == [
        "1",
        "-2",
        "3",
    ]


def test_a_longer_search_narrows_the_shorter_ones_rows(engine, tmp_path):
    frame = pd.DataFrame({"word": ["apple", "apricot", "banana", "grape"] * 1000})
    change = load(engine, tmp_path, frame)["change"]
    assert set_view(engine, change, "ap")["view_rows"] == 3000
    assert set_view(engine, change, "apr")["view_rows"] == 1000
    assert set_view(engine, change, "a")["view_rows"] == 4000


def test_each_step_keeps_its_view_and_a_new_step_starts_with_the_users(engine, tmp_path):
    changes, _ = engine
    first = load(engine, tmp_path, pd.DataFrame({"n": range(5)}))
    set_view(engine, first["change"], "3", 0, False)
    second = load(engine, tmp_path, pd.DataFrame({"n": range(7)}), "second.csv")
    assert second["view"]["search"] == "3"
    assert "view_rows" not in second["view"], "a search is worked out when asked for"
    set_view(engine, second["change"], "")

    back = json.loads(changes.undo_step(2)[0])
    assert (back["view"]["search"], back["view"]["sort_column"], back["view"]["ascending"]) == (
        "3",
        0,
        False,
    )
    forward = json.loads(changes.redo_step(2)[0])
    assert forward["view"]["search"] == ""
    assert forward["view"]["view_rows"] == 7


def test_a_cancelled_view_leaves_the_earlier_one(engine, tmp_path):
    _, views = engine
    change = load(engine, tmp_path, pd.DataFrame({"n": range(10)}))["change"]
    earlier = set_view(engine, change, "1")

    def cancel(done, total, unit):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        views.set_view(change, "2", -1, True, report=cancel)
    assert window(engine, change, earlier["view"], 0, 5)[1] == [["1"]]
