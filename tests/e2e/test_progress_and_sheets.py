"""Long loads and exports in the real program: a large CSV shows a moving progress bar in the
grid's status area and Cancel keeps the earlier table; a large export is cancelled and leaves its
target as it was, with no file left behind; a workbook with three sheets (one hidden, plus a chart
sheet that is not offered) shows a sheet picker, and the second sheet loads cell for cell as
pandas reads it. Screenshots of the progress bar and of the sheet picker, in the light and the
dark scheme, go to the artefacts folder."""

import json
import os
import sys

import numpy as np
import openpyxl
import pandas as pd
import pytest
from openpyxl.chart import BarChart, Reference

from vellora_app import ARTIFACTS, BUILD_DIR, VelloraApp
from vellora_page import DialogQueue, Page, write_csv

SCHEMES = {"light": {}, "dark": {"GTK_THEME": "Adwaita:dark"}}

# The works shown in the status area, the cancelled notice and the sheet picker, read from the DOM.
_READ_WORK = """
const bars = Array.from(document.querySelectorAll('[data-work-progress]'));
const notice = document.querySelector('[data-notice="cancelled"]');
const tabs = Array.from(document.querySelectorAll('[data-sheet-picker] [role="tab"]'));
return {
  works: bars.map(bar => ({
    text: bar.textContent,
    value: bar.querySelector('[role="progressbar"]').getAttribute('aria-valuenow'),
    cancel_disabled: bar.querySelector('button').disabled,
  })),
  cancelled: notice ? notice.textContent : null,
  sheets: tabs.map(tab => tab.textContent),
  current: tabs.filter(tab => tab.getAttribute('aria-selected') === 'true').map(tab => tab.textContent),
};
"""


@pytest.fixture(autouse=True)
def artifacts_folder():
    ARTIFACTS.mkdir(parents=True, exist_ok=True)


def capture(app, name):
    """The page once it has painted two frames after its last change, in the artefacts folder."""
    app.driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done()));"
    )
    app.driver.save_screenshot(str(ARTIFACTS / name))


def work(page):
    return page.driver.execute_script(_READ_WORK)


def cancel_button(page):
    return page.driver.find_element("css selector", "[data-work-progress] button")


def sheet_tab(page, name):
    return page.driver.find_element("css selector", f'[data-sheet-picker] [data-sheet="{name}"]')


def write_large_csv(path, rows):
    """`rows` rows of five columns: a number, a decimal, two words and a date."""
    numbers = np.arange(rows)
    frame = pd.DataFrame(
        {
            "id": numbers,
            "amount": numbers * 0.37,
            "city": np.array(["Beijing", "Zürich", "上海", "Lyon"])[numbers % 4],
            "code": np.char.add("C", (numbers % 100_000).astype(str)),
            "day": np.array(["2024-01-01", "2024-06-30", "2025-12-31"])[numbers % 3],
        }
    )
    frame.to_csv(path, index=False)
    return path


@pytest.fixture(scope="module")
def large_csv(tmp_path_factory):
    # Several seconds of reading in the program, so the bar is seen moving before Cancel.
    return write_large_csv(tmp_path_factory.mktemp("large") / "large.csv", 6_000_000)


@pytest.fixture(scope="module")
def million_rows_csv(tmp_path_factory):
    return write_large_csv(tmp_path_factory.mktemp("million") / "million.csv", 1_000_000)


@pytest.fixture
def queue(tmp_path):
    return DialogQueue(tmp_path / "dialog-answers")


def start(tmp_path, queue, scheme):
    return VelloraApp(tmp_path / "home", extra_env={**queue.env(), **SCHEMES[scheme]})


def open_small_table(page, queue, tmp_path):
    small = tmp_path / "small.csv"
    write_csv(small, ["name", "value"], [["a", "1"], ["b", "2"]])
    queue.answer(f"path {small}")
    page.grid_button("Open File").click()
    return page.wait_for_grid(
        lambda g: g["rows"] == [["a", "1"], ["b", "2"]] and g["footer"] == ["2 rows", "Ready"],
        "the small table",
    )


@pytest.mark.parametrize("scheme", SCHEMES)
def test_a_large_csv_shows_its_progress_and_cancel_keeps_the_earlier_table(
    tmp_path, queue, large_csv, scheme
):
    app = start(tmp_path, queue, scheme)
    try:
        page = Page(app)
        earlier = open_small_table(page, queue, tmp_path)

        queue.answer(f"path {large_csv}")
        page.grid_button("Open File").click()
        first = page.wait(
            lambda p: (w := work(p))["works"] and w["works"][0]["value"] not in (None, "") and w,
            "the load's progress bar",
        )
        bar = first["works"][0]
        assert bar["text"].startswith("Loading...")
        assert " of " in bar["text"] and "MB read" in bar["text"]
        # The bar moves while the file is read.
        page.wait(
            lambda p: (w := work(p))["works"]
            and w["works"][0]["value"]
            and int(w["works"][0]["value"]) > int(bar["value"]),
            "the bar to move",
        )
        capture(app, f"progress-load-{scheme}.png")
        # While the rest loads, the file's first rows (read before the whole file) are shown under
        # the loading banner.
        loading = page.grid()
        assert loading["banner"] == "⚠️ Loading..."
        assert loading["rows"][0][:3] == ["0", "0", "Beijing"]
        assert loading["footer"][0] == "Loading..."

        cancel_button(page).click()
        page.wait(lambda p: work(p)["cancelled"] == "Loading cancelled", "the cancelled notice")
        grid = page.wait_for_grid(
            lambda g: g["footer"] == ["2 rows", "Ready"] and g["banner"] is None,
            "the earlier table without a banner",
        )
        assert grid["rows"] == earlier["rows"] and grid["columns"] == earlier["columns"]
        assert work(page)["works"] == []
    finally:
        app.close()


def test_a_large_export_is_cancelled_and_leaves_the_target_as_it_was(
    tmp_path, queue, million_rows_csv
):
    app = start(tmp_path, queue, "light")
    try:
        page = Page(app)
        queue.answer(f"path {million_rows_csv}")
        page.grid_button("Open File").click()
        page.wait_for_grid(
            lambda g: g["footer"] and g["footer"][-1] == "Ready" and g["rows"],
            "the million rows",
            timeout=180,
        )
        folder = tmp_path / "exports"
        folder.mkdir()
        target = folder / "result.xlsx"
        target.write_bytes(b"the earlier workbook")
        (folder / "neighbour.txt").write_text("stays")
        before = sorted(os.listdir(folder))

        queue.answer(f"path {target}")
        page.grid_button("Export").click()
        shown = page.wait(
            lambda p: (w := work(p))["works"] and w["works"][0]["value"] not in (None, "") and w,
            "the export's progress bar",
            timeout=120,
        )
        assert shown["works"][0]["text"].startswith("Exporting...")
        assert "rows written" in shown["works"][0]["text"]
        capture(app, "progress-export-light.png")
        cancel_button(page).click()
        page.wait(lambda p: work(p)["cancelled"] == "Export cancelled", "the cancelled notice")
        assert work(page)["works"] == []
        assert sorted(os.listdir(folder)) == before
        assert target.read_bytes() == b"the earlier workbook"
        # The data is still there to export.
        assert page.grid()["footer"][-1] == "Ready"
    finally:
        app.close()


def three_sheet_workbook(path):
    book = openpyxl.Workbook()
    first = book.active
    first.title = "Summary"
    first.append(["total", "count"])
    first.append([10, 2])
    second = book.create_sheet("明细 Details")
    second.append(["名称", "amount", "when", "flag"])
    for i in range(1, 41):
        second.append(
            [
                f"item {i}",
                i * 1.25,
                pd.Timestamp(2024, 1 + i % 12, 1 + i % 28).to_pydatetime(),
                i % 2 == 0,
            ]
        )
    second.append(["no amount", None, None, None])
    hidden = book.create_sheet("Notes")
    hidden.append(["note"])
    hidden.append(["hidden"])
    hidden.sheet_state = "hidden"
    chart = BarChart()
    chart.add_data(Reference(first, min_col=1, min_row=1, max_row=2))
    book.create_chartsheet("Chart").add_chart(chart)
    book.save(path)
    return path


def preview_as_pandas_reads(path, sheet):
    """The preview's texts of the sheet as pandas reads it, rendered by the program's own helper."""
    sys.path.insert(0, str(BUILD_DIR / "python"))
    try:
        from bridge_helper.preview import preview_json
    finally:
        sys.path.pop(0)
    preview = json.loads(preview_json(pd.read_excel(path, sheet_name=sheet)))
    return preview["columns"], [list(row) for row in preview["rows"]]


@pytest.mark.parametrize("scheme", SCHEMES)
def test_a_three_sheet_workbook_offers_its_sheets_and_loads_the_second(tmp_path, queue, scheme):
    book = three_sheet_workbook(tmp_path / "book.xlsx")
    app = start(tmp_path, queue, scheme)
    try:
        page = Page(app)
        queue.answer(f"path {book}")
        page.grid_button("Open File").click()
        picker = page.wait(lambda p: (w := work(p))["sheets"] and w, "the sheet picker")
        # In workbook order, the hidden one marked, the chart sheet not offered.
        assert picker["sheets"] == ["Summary", "明细 Details", "Notes (hidden)"]
        assert picker["current"] == ["Summary"]
        grid = page.wait_for_grid(lambda g: g["rows"] == [["10", "2"]], "the first sheet")
        assert grid["columns"] == ["total", "count"]

        sheet_tab(page, "明细 Details").click()
        columns, rows = preview_as_pandas_reads(book, "明细 Details")
        grid = page.wait_for_grid(
            lambda g: g["columns"] == columns and g["footer"] == ["41 rows", "Ready"],
            "the second sheet",
        )
        assert grid["rows"] == rows
        assert work(page)["current"] == ["明细 Details"]
        capture(app, f"sheet-picker-{scheme}.png")

        # The hidden sheet loads too.
        sheet_tab(page, "Notes").click()
        page.wait_for_grid(lambda g: g["rows"] == [["hidden"]], "the hidden sheet")
        assert work(page)["current"] == ["Notes (hidden)"]

        # Undo and redo go back and forth between the sheets, and the picker follows.
        undo = page.driver.find_element("css selector", "[data-testid='undo-button']")
        redo = page.driver.find_element("css selector", "[data-testid='redo-button']")
        undo.click()
        page.wait_for_grid(lambda g: g["columns"] == columns, "undo to the second sheet")
        page.wait(lambda p: work(p)["current"] == ["明细 Details"], "the picker to follow the undo")
        undo.click()
        page.wait_for_grid(lambda g: g["rows"] == [["10", "2"]], "undo to the first sheet")
        page.wait(lambda p: work(p)["current"] == ["Summary"], "the picker to follow the undo")
        redo.click()
        page.wait_for_grid(lambda g: g["columns"] == columns, "redo to the second sheet")
        page.wait(lambda p: work(p)["current"] == ["明细 Details"], "the picker to follow the redo")
        # The picker still loads from the workbook after the moves.
        sheet_tab(page, "Summary").click()
        page.wait_for_grid(lambda g: g["rows"] == [["10", "2"]], "the first sheet picked again")
        assert work(page)["current"] == ["Summary"]
    finally:
        app.close()
