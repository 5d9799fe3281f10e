"""A file's first rows, read before the whole of it: the same cells the whole load shows there, at
once whatever the file's size, and nothing changed in the engine."""

import json

import numpy as np
import pandas as pd
import pytest

from test_views import _text


def peeked_rows(helper, path, sheet=None, rows=200):
    peeked = helper.peek_table(str(path), sheet, rows)
    if peeked is None:
        return None
    outline, count, columns = peeked
    return json.loads(outline)["columns"], [
        [_text(kind, data[row]) for kind, data in columns] for row in range(count)
    ]


def whole_rows(helper, path, sheet=None):
    from bridge_helper import changes

    changes.open_table(str(path), sheet).commit()
    preview = json.loads(helper.get_current_preview())
    return preview["columns"], preview["rows"]


def mixed_table(rows):
    numbers = np.arange(rows)
    return pd.DataFrame(
        {
            "n": numbers,
            # Whole in the first rows, a fraction further down: the first rows read as they will.
            "amount": np.where(numbers == rows - 1, 0.5, numbers.astype(float)),
            "word": np.array(["Beijing", "Zürich", "上海", ""])[numbers % 4],
            "late_text": np.where(numbers < rows - 1, numbers.astype(str), "later a word"),
        }
    )


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_the_first_rows_read_as_the_whole_load_shows_them(helper, tmp_path, kind):
    from bridge_helper import history

    frame = mixed_table(1_000)
    path = tmp_path / f"mixed.{kind}"
    if kind == "csv":
        frame.to_csv(path, index=False)
    else:
        frame.to_excel(path, index=False, sheet_name="data")
    before = history.changes()
    columns, rows = peeked_rows(helper, path, rows=50)
    assert history.changes() == before, "a peek changes nothing"
    assert len(rows) == 50
    whole_columns, whole = whole_rows(helper, path)
    assert columns == whole_columns
    assert rows == whole[:50]


def test_files_the_peek_cannot_read_so_answer_none(helper, tmp_path, fixture_path):
    assert peeked_rows(helper, fixture_path("people.xls")) is None
    assert peeked_rows(helper, tmp_path / "missing.csv") is None
    assert peeked_rows(helper, fixture_path("people.csv"), sheet="first") is None
    assert peeked_rows(helper, fixture_path("corrupt.xlsx")) is None
    # A sheet by name; one the workbook does not have.
    path = tmp_path / "two.xlsx"
    with pd.ExcelWriter(path) as writer:
        pd.DataFrame({"x": [1, 2]}).to_excel(writer, sheet_name="first", index=False)
        pd.DataFrame({"y": ["a"]}).to_excel(writer, sheet_name="second", index=False)
    assert peeked_rows(helper, path, sheet="second") == (["y"], [["a"]])
    assert peeked_rows(helper, path, sheet="third") is None
