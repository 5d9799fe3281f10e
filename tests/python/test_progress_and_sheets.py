"""Loads and exports that report their progress and stop when cancelled; workbooks with several
worksheets, any of which can be loaded."""

import json
import os

import numpy as np
import openpyxl
import pandas as pd
import pytest
from openpyxl.chart import BarChart, Reference


class Reports:
    """A report callable as the application passes one: it records every call and raises
    KeyboardInterrupt from the call numbered `cancel_at` on (never when None)."""

    def __init__(self, cancel_at=None):
        self.calls = []
        self.cancel_at = cancel_at

    def __call__(self, done, total, unit):
        self.calls.append((done, total, unit))
        if self.cancel_at is not None and len(self.calls) >= self.cancel_at:
            raise KeyboardInterrupt("cancelled")

    def figures(self):
        return [(done, total, unit) for done, total, unit in self.calls if done >= 0]


def write_numbers_csv(path, rows):
    frame = pd.DataFrame(
        {
            "id": np.arange(rows),
            "amount": np.arange(rows) * 0.25,
            "city": [("北京", "Zürich", "")[i % 3] for i in range(rows)],
        }
    )
    frame.to_csv(path, index=False)
    return str(path)


def files_in(folder):
    return sorted(os.listdir(folder))


# --- loads ------------------------------------------------------------------------------------


def test_a_csv_load_reports_the_bytes_read_and_gives_the_table_of_a_plain_read(helper, tmp_path):
    path = write_numbers_csv(tmp_path / "numbers.csv", 200_000)
    reports = Reports()
    helper.load_and_preview(path, report=reports)
    pd.testing.assert_frame_equal(helper.state.current().frame, pd.read_csv(path))
    figures = reports.figures()
    assert len(figures) > 3
    assert {unit for _, _, unit in figures} == {"read"}
    size = os.path.getsize(path)
    assert all(total == size for _, total, _ in figures)
    assert [done for done, _, _ in figures] == sorted(done for done, _, _ in figures)
    assert figures[-1][0] == size


@pytest.mark.parametrize("cancel_at", [1, 3])
def test_a_cancelled_load_leaves_the_earlier_table(helper, tmp_path, cancel_at):
    earlier = write_numbers_csv(tmp_path / "earlier.csv", 10)
    helper.load_and_preview(earlier)
    before = helper.state.current()
    large = write_numbers_csv(tmp_path / "large.csv", 200_000)
    with pytest.raises(KeyboardInterrupt):
        helper.load_and_preview_columns(large, report=Reports(cancel_at=cancel_at))
    assert helper.state.current() is before


def test_a_workbook_load_reports_its_unpacked_sheet_bytes(helper, tmp_path):
    path = tmp_path / "large.xlsx"
    pd.DataFrame({"n": np.arange(60_000), "text": [f"t{i}" for i in range(60_000)]}).to_excel(
        path, index=False
    )
    reports = Reports()
    helper.load_and_preview(str(path), report=reports)
    figures = reports.figures()
    assert figures and {unit for _, _, unit in figures} == {"unpacked"}
    assert figures[-1][0] == figures[-1][1] > 1_000_000
    with pytest.raises(KeyboardInterrupt):
        helper.load_and_preview(str(path), report=Reports(cancel_at=2))
    assert len(helper.state.current().frame) == 60_000


# --- exports ----------------------------------------------------------------------------------


def dated_table(rows):
    # Midnight-only dates in the first rows and times of day further on: pandas decides per block
    # of rows whether a CSV shows times, so blocks written apart must fall where pandas' fall.
    moments = pd.Timestamp("2024-01-01") + pd.to_timedelta(np.arange(rows) % 3650, unit="D")
    moments = moments.where(np.arange(rows) < rows // 2, moments + pd.Timedelta(hours=5))
    return pd.DataFrame(
        {
            "id": np.arange(rows),
            "when": moments,
            "value": np.linspace(0, 1, rows),
            "name": [f"名{i % 97}" for i in range(rows)],
        }
    )


@pytest.mark.parametrize("extension", [".csv", ".xlsx"])
def test_an_export_reports_rows_written_and_writes_the_same_file(helper, tmp_path, extension):
    helper.state.publish(helper.state.Table(dated_table(140_000), None))
    plain = tmp_path / f"plain{extension}"
    reported = tmp_path / f"reported{extension}"
    helper.save_current_data(str(plain))
    reports = Reports()
    helper.save_current_data(str(reported), report=reports)
    figures = reports.figures()
    assert {unit for _, _, unit in figures} == {"rows"}
    assert len(figures) > 1
    assert figures[-1] == (140_000, 140_000, "rows")
    if extension == ".csv":
        assert plain.read_bytes() == reported.read_bytes()
    else:
        pd.testing.assert_frame_equal(pd.read_excel(plain), pd.read_excel(reported))


@pytest.mark.parametrize("extension", [".csv", ".xlsx"])
@pytest.mark.parametrize("target_exists", [True, False])
def test_a_cancelled_export_leaves_the_target_as_it_was(helper, tmp_path, extension, target_exists):
    helper.state.publish(helper.state.Table(dated_table(200_000), None))
    folder = tmp_path / "out"
    folder.mkdir()
    target = folder / f"result{extension}"
    if target_exists:
        target.write_bytes(b"the earlier content")
    before = files_in(folder)
    with pytest.raises(KeyboardInterrupt):
        helper.save_current_data(str(target), report=Reports(cancel_at=2))
    assert files_in(folder) == before
    if target_exists:
        assert target.read_bytes() == b"the earlier content"


# --- sheets -----------------------------------------------------------------------------------


def three_sheet_workbook(path):
    """Sheets "first", "second" and "secret" (hidden), and a chart sheet that is no worksheet."""
    book = openpyxl.Workbook()
    first = book.active
    first.title = "first"
    first.append(["a", "b"])
    first.append([1, 2])
    second = book.create_sheet("second")
    second.append(["名称", "amount", "when"])
    for i in range(1, 30):
        second.append([f"item {i}", i * 1.5, pd.Timestamp(2024, 1, i).to_pydatetime()])
    second.append(["last", None, None])
    secret = book.create_sheet("secret")
    secret.append(["hidden", "values"])
    secret.append(["x", 3])
    secret.sheet_state = "hidden"
    chart = BarChart()
    chart.add_data(Reference(first, min_col=1, min_row=1, max_row=2))
    book.create_chartsheet("chart").add_chart(chart)
    book.save(path)
    return str(path)


def three_sheet_xls(path):
    import xlwt

    book = xlwt.Workbook()
    first = book.add_sheet("first")
    first.write(0, 0, "a")
    first.write(1, 0, 1)
    second = book.add_sheet("second")
    for column, name in enumerate(["名称", "amount"]):
        second.write(0, column, name)
    for row in range(1, 20):
        second.write(row, 0, f"item {row}")
        second.write(row, 1, row * 1.5)
    secret = book.add_sheet("secret")
    secret.write(0, 0, "hidden")
    secret.visibility = 1
    book.save(str(path))
    return str(path)


@pytest.mark.parametrize(
    "make, name", [(three_sheet_workbook, "book.xlsx"), (three_sheet_xls, "book.xls")]
)
def test_a_workbook_lists_its_worksheets_and_loads_the_one_chosen(helper, tmp_path, make, name):
    path = make(tmp_path / name)
    helper.load_and_preview(path)
    assert json.loads(helper.get_workbook_sheets()) == {
        "sheets": [
            {"name": "first", "hidden": False},
            {"name": "second", "hidden": False},
            {"name": "secret", "hidden": True},
        ],
        "current": 0,
        "path": str(path),
    }
    helper.load_and_preview(path, sheet="second")
    expected = pd.read_excel(path, sheet_name="second") if name.endswith(".xlsx") else None
    loaded = helper.state.current().frame
    if expected is not None:
        pd.testing.assert_frame_equal(loaded, expected)
    else:
        assert list(loaded.columns) == ["名称", "amount"]
        assert loaded["amount"].tolist() == [row * 1.5 for row in range(1, 20)]
    assert json.loads(helper.get_workbook_sheets())["current"] == 1

    # Scripts see the chosen sheet as `df`, and the workbook's sheets stay known.
    helper.execute_script("df = df.head(3)")
    assert len(helper.state.current().frame) == 3
    assert json.loads(helper.get_workbook_sheets())["current"] == 1

    helper.load_and_preview(path, sheet="secret")
    assert list(helper.state.current().frame.columns)[0] == "hidden"


def test_a_sheet_that_is_not_there_is_refused_and_the_table_stays(helper, tmp_path):
    book = three_sheet_workbook(tmp_path / "book.xlsx")
    helper.load_and_preview(book)
    before = helper.state.current()
    with pytest.raises(ValueError, match="no sheet 'chart'"):
        helper.load_and_preview(book, sheet="chart")
    csv_path = write_numbers_csv(tmp_path / "plain.csv", 3)
    with pytest.raises(ValueError, match="not a workbook"):
        helper.load_and_preview(csv_path, sheet="first")
    assert helper.state.current() is before


def test_a_csv_has_no_sheets(helper, tmp_path):
    helper.load_and_preview(write_numbers_csv(tmp_path / "plain.csv", 3))
    assert json.loads(helper.get_workbook_sheets()) == {"sheets": [], "current": -1, "path": ""}
