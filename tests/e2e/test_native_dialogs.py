"""The real GTK dialogs, answered through the X server as a user would: the open dialog, the save
dialog with its question before replacing a file, and the Yes/No box before a script is deleted.
No answer queue is configured, so every dialog here is the real one."""

import openpyxl

from vellora_app import wait_for
from vellora_page import (
    FIXTURES,
    Page,
    answer_open_dialog,
    answer_question,
    answer_save_dialog,
    visible_windows,
)

PEOPLE_COLUMNS = ["id", "name", "city", "visits", "score", "joined"]
PEOPLE_ROWS = [
    ["1", "Zhang San", "北京", "3", "88.5", "2024-01-15"],
    ["2", "José Núñez", "Zürich", "", "92", "2023-11-02"],
    ["3", "李四", "上海", "7", "79.25", "2024-03-01"],
]


def workbook_rows(path):
    return [list(row) for row in openpyxl.load_workbook(path).active.iter_rows(values_only=True)]


def test_open_save_replace_and_delete_through_the_real_dialogs(tmp_path, vellora):
    page = Page(vellora)
    main = [vellora.window_id()]

    # Open: the path typed into the chooser's location entry.
    page.grid_button("Open File").click()
    answer_open_dialog(main, FIXTURES / "people.csv")
    grid = page.wait_for_grid(lambda g: g["rows"] == PEOPLE_ROWS, "the people table")
    assert grid["columns"] == PEOPLE_COLUMNS
    assert grid["footer"] == ["3 rows", "Ready"]

    # Save: the proposed name is replaced by a whole path; the workbook holds the table.
    exported = tmp_path / "people copy.xlsx"
    page.grid_button("Export").click()
    answer_save_dialog(main, exported)
    wait_for(exported.exists, what="the exported workbook")
    rows = workbook_rows(exported)
    assert rows[0] == PEOPLE_COLUMNS
    assert [row[1:3] for row in rows[1:]] == [
        ["Zhang San", "北京"],
        ["José Núñez", "Zürich"],
        ["李四", "上海"],
    ]

    # The exported workbook opens again with the same cells.
    page.run_script("Load Sample Data")
    page.wait_for_grid(lambda g: g["columns"] == ["A", "B"], "the sample table")
    page.wait_until_no_script_runs()
    page.grid_button("Open File").click()
    answer_open_dialog(main, exported)
    grid = page.wait_for_grid(
        lambda g: g["columns"] == PEOPLE_COLUMNS and g["banner"] is None, "the workbook"
    )
    assert grid["rows"] == PEOPLE_ROWS

    # Saving over an existing file: GTK asks first, Replace writes the new table.
    page.run_script("Load Sample Data")
    page.wait_for_grid(lambda g: g["columns"] == ["A", "B"], "the sample table")
    page.wait_until_no_script_runs()
    page.grid_button("Export").click()
    answer_save_dialog(main, exported, replace=True)
    wait_for(
        lambda: workbook_rows(exported) == [["A", "B"], [1, 4], [2, 5], [3, 6]],
        what="the replaced workbook",
    )

    # Delete: No keeps the script, Yes removes it. The answers are dealt with in the order they
    # were given, so once Load Sample Data has gone the No for Calculate Mean has been too.
    assert page.script_names() == ["Load Sample Data", "Calculate Mean"]
    page.delete_script("Calculate Mean")
    assert answer_question(main, "alt+n") == "Confirm Delete"
    page.delete_script("Load Sample Data")
    assert answer_question(main, "alt+y") == "Confirm Delete"
    page.wait(lambda p: p.script_names() == ["Calculate Mean"], "Load Sample Data to be deleted")
    assert visible_windows() == main
