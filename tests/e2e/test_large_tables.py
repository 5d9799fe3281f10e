"""Large tables in the real program: a 100,000-row CSV shown whole (only the rows in view are in
the page), scrolled to its end, searched and sorted over every row; a 1,000,000-row file searched,
sorted and scrolled to its end over every row, as pandas reads it."""

import csv

import pandas as pd
import pytest
from selenium.webdriver.common.by import By

from vellora_app import VelloraApp
from vellora_page import DialogQueue, Page

COLUMNS = ["id", "name", "amount", "code"]
BODY = "document.querySelector('div.flex-1.overflow-auto.bg-slate-50')"


def write_numbered(path, count):
    """Row i (from 1) holds i, a name, an amount whose smallest value (-50000) is the last row's,
    and the code C plus i in six digits, found in no other cell."""
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file)
        writer.writerow(COLUMNS)
        for i in range(1, count + 1):
            writer.writerow([i, f"name {i % 977}", (i * 7919) % 100_000 - 50_000, f"C{i:06d}"])
    return path


@pytest.fixture
def queue(tmp_path):
    return DialogQueue(tmp_path / "dialog-answers")


@pytest.fixture
def app(tmp_path, queue):
    app = VelloraApp(tmp_path / "home", extra_env=queue.env())
    yield app
    app.close()


def row_count_in_page(page):
    return page.driver.execute_script(
        "return document.querySelectorAll('tbody tr:not([aria-hidden])').length"
    )


def column_widths(page):
    return page.driver.execute_script(
        "return Array.from(document.querySelectorAll('thead th'), th => th.offsetWidth)"
    )


def test_a_100000_row_table_is_shown_scrolled_searched_and_sorted_whole(tmp_path, queue, app):
    page = Page(app)
    table = write_numbered(tmp_path / "rows-100000.csv", 100_000)
    queue.answer(f"path {table}")
    page.grid_button("Open File").click()
    grid = page.wait_for_grid(
        lambda g: g["footer"] == ["100000 rows", "Ready"] and g["rows"],
        "the whole table",
        timeout=120,
    )
    assert grid["rows"][0] == ["1", "name 1", "-42081", "C000001"]
    # Only a window of rows is in the page.
    assert 0 < row_count_in_page(page) < 200
    widths_at_top = column_widths(page)

    # Scrolled to the bottom (again while the page is still settling, as a user holding End), the
    # page shows the file's last row.
    def at_bottom(grid):
        page.driver.execute_script(f"const body = {BODY}; body.scrollTop = body.scrollHeight;")
        return grid["rows"] and grid["rows"][-1][0] == "100000"

    grid = page.wait_for_grid(at_bottom, "the last row")
    assert grid["rows"][-1] == ["100000", f"name {100_000 % 977}", "-50000", "C100000"]
    assert row_count_in_page(page) < 200
    # Other rows are in the page now; no column narrowed (a column widens to a wider cell that
    # comes into view).
    assert all(now >= before for now, before in zip(column_widths(page), widths_at_top))

    # A search for what only the 90,000th row holds finds exactly that row.
    page.type_search("c090000")
    grid = page.wait_for_grid(
        lambda g: g["footer"][0] == "1 / 100000 rows (Filtered)", "the one match", timeout=60
    )
    assert grid["rows"] == [
        ["90000", f"name {90_000 % 977}", str((90_000 * 7919) % 100_000 - 50_000), "C090000"]
    ]
    page.clear_search()
    page.wait_for_grid(lambda g: g["footer"][0] == "100000 rows", "every row again", timeout=60)

    # A sort by the numeric column puts the smallest amount first (as text "-1..." would lead).
    page.driver.execute_script(f"{BODY}.scrollTop = 0;")
    page.header_cell("amount").click()
    grid = page.wait_for_grid(
        lambda g: g["indicators"][2] == "▲" and g["rows"] and g["rows"][0][0] == "100000",
        "the ascending sort",
        timeout=60,
    )
    assert [row[2] for row in grid["rows"][:3]] == ["-50000", "-49999", "-49998"]


def test_a_1000000_row_file_is_searched_sorted_and_scrolled_over_every_row(tmp_path, queue, app):
    page = Page(app)
    table = write_numbered(tmp_path / "rows-1000000.csv", 1_000_000)
    expected = pd.read_csv(table)
    queue.answer(f"path {table}")
    page.grid_button("Open File").click()
    grid = page.wait_for_grid(
        lambda g: g["footer"] == ["1000000 rows", "Ready"] and g["rows"], "the table", timeout=180
    )
    assert grid["rows"][0] == ["1", "name 1", "-42081", "C000001"]

    # A search over a million rows that takes a while shows its progress; Cancel keeps the view
    # before it, the search box included.
    page.type_search("5")
    cancel = page.wait(
        lambda p: next(iter(p.driver.find_elements(By.CSS_SELECTOR, "[data-works] button")), None),
        "the search's Cancel",
        timeout=60,
    )
    assert "Searching..." in page.driver.find_element(By.CSS_SELECTOR, "[data-works]").text
    cancel.click()
    page.wait(
        lambda p: p.search_box().get_attribute("value") == "",
        "the search box as before",
        timeout=60,
    )
    page.wait_for_grid(lambda g: g["footer"][0] == "1000000 rows", "the view before", timeout=60)

    # What only the last row holds is found.
    page.type_search("c1000000")
    grid = page.wait_for_grid(
        lambda g: g["footer"][0] == "1 / 1000000 rows (Filtered)", "the last row found", timeout=120
    )
    assert grid["rows"] == [["1000000", f"name {1_000_000 % 977}", "-50000", "C1000000"]]

    # The footer counts what pandas counts for the same search over the cells' texts.
    page.clear_search()
    page.type_search("99999")
    matching = int(
        expected.astype(str)
        .apply(lambda column: column.str.contains("99999", regex=False))
        .any(axis=1)
        .sum()
    )
    page.wait_for_grid(
        lambda g: g["footer"][0] == f"{matching} / 1000000 rows (Filtered)",
        f"{matching} matches",
        timeout=120,
    )
    page.clear_search()
    page.wait_for_grid(lambda g: g["footer"][0] == "1000000 rows", "every row again", timeout=120)

    # Sorted descending by amount, pandas' largest value (and its first row, the sort being
    # stable) comes first.
    page.header_cell("amount").click()
    page.wait_for_grid(lambda g: g["indicators"][2] == "▲", "the ascending sort", timeout=120)
    page.header_cell("amount").click()
    largest = expected.sort_values("amount", ascending=False, kind="stable").iloc[0]
    grid = page.wait_for_grid(
        lambda g: g["indicators"][2] == "▼" and g["rows"] and g["rows"][0][0] == str(largest["id"]),
        "the descending sort",
        timeout=120,
    )
    assert grid["rows"][0] == [
        str(largest["id"]),
        largest["name"],
        str(largest["amount"]),
        largest["code"],
    ]

    # Dragged to the end, the last row of the sorted view shows the cells pandas reads there.
    last = expected.sort_values("amount", ascending=False, kind="stable").iloc[-1]

    def at_bottom(grid):
        page.driver.execute_script(f"const body = {BODY}; body.scrollTop = body.scrollHeight;")
        return grid["rows"] and grid["rows"][-1][0] == str(last["id"])

    grid = page.wait_for_grid(at_bottom, "the last row", timeout=60)
    assert grid["rows"][-1] == [str(last["id"]), last["name"], str(last["amount"]), last["code"]]
