"""Undo and redo on the real program: a chat answer that drops rows, a library script that
replaces the table, and a file opened over another are each taken back and done again, by the
header's buttons and by the keyboard; the buttons follow what can be undone, and the grid comes
back with the search it had."""

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from test_chat import DROP_ANSWER, PROGRAM_ENV, SIGNED_OUT_FILE, service, signed_in  # noqa: F401
from vellora_app import VelloraApp
from vellora_page import DialogQueue, Page, ask, chat, wait_for_bubbles, write_csv, write_settings

COLUMNS = ["city", "sales"]
ROWS = [["Berlin", "10"], ["", ""], ["Paris", "7"], ["", ""], ["Rome", "12"]]
WITHOUT_EMPTY_ROWS = [["Berlin", "10"], ["Paris", "7"], ["Rome", "12"]]
FAILING_ANSWER = "This sorts by a column:\n```python\ndf = df.sort_values('revenue')\n```"


def buttons(page):
    """(undo enabled, redo enabled) as the header shows them."""
    return tuple(
        not page.driver.find_element(
            By.CSS_SELECTOR, f"[data-testid='{name}-button']"
        ).get_attribute("disabled")
        for name in ("undo", "redo")
    )


def press(page, name):
    page.driver.find_element(By.CSS_SELECTOR, f"[data-testid='{name}-button']").click()


def shortcut(page, key, shift=False):
    # Pressed on the page's header text, outside any field, as a user pressing it after a click.
    page.header().find_element(By.CSS_SELECTOR, "span.text-slate-400").click()
    chain = ActionChains(page.driver).key_down(Keys.CONTROL)
    if shift:
        chain = chain.key_down(Keys.SHIFT)
    chain = chain.send_keys(key)
    if shift:
        chain = chain.key_up(Keys.SHIFT)
    chain.key_up(Keys.CONTROL).perform()


def steps(page):
    return [
        (
            row.get_attribute("data-testid"),
            row.find_element(By.CSS_SELECTOR, "[data-testid='step-title']").get_attribute(
                "textContent"
            ),
        )
        for row in page.driver.find_elements(By.CSS_SELECTOR, "[data-testid^='step-']")
        if row.get_attribute("data-testid") in ("step-undone", "step-current", "step-done")
    ]


@pytest.mark.parametrize("scheme", ["light", "dark"])
def test_undo_and_redo_of_a_chat_answer_a_script_and_a_load(tmp_path, service, signed_in, scheme):
    home = tmp_path / "home"
    write_settings(home, SIGNED_OUT_FILE)
    dialogs = DialogQueue(tmp_path / "dialog-answers")
    table = write_csv(tmp_path / "sales.csv", COLUMNS, ROWS)
    other = write_csv(tmp_path / "other.csv", ["x"], [["1"]])
    app = VelloraApp(
        home,
        extra_env={**dialogs.env(), **PROGRAM_ENV[scheme], "VELLORA_SERVICE_URL": service.url},
    )
    try:
        page = Page(app)
        assert buttons(page) == (False, False)
        dialogs.answer(f"path {table}")
        page.grid_button("Open File").click()
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "the table with its empty rows")
        # The first file opened has nothing before it.
        assert buttons(page) == (False, False)

        # A chat answer drops the empty rows; undo brings them back, redo drops them again.
        service.answer(DROP_ANSWER, used=1, limit=20, title_en="Empty rows removed")
        ask(page, "Please drop the empty rows")
        wait_for_bubbles(page, 2, "the reply that drops rows")
        page.wait_for_grid(lambda g: g["rows"] == WITHOUT_EMPTY_ROWS, "the rows dropped")
        page.wait(lambda p: buttons(p) == (True, False), "undo to become possible")

        # The user searches the changed table; going back shows the earlier one unsearched.
        page.type_search("Rome")
        page.wait_for_grid(lambda g: g["rows"] == [["Rome", "12"]], "the search narrowing")
        press(page, "undo")
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "undo to bring the empty rows back")
        assert page.search_box().get_attribute("value") == ""
        page.wait(lambda p: buttons(p) == (False, True), "redo to become possible")
        press(page, "redo")
        page.wait_for_grid(lambda g: g["rows"] == [["Rome", "12"]], "redo with its search again")
        assert page.search_box().get_attribute("value") == "Rome"
        page.wait(lambda p: buttons(p) == (True, False), "only undo to be possible")
        page.clear_search()
        page.wait_for_grid(lambda g: g["rows"] == WITHOUT_EMPTY_ROWS, "the search cleared")

        # A failing answer adds no step: one undo still goes back to the file as opened.
        service.answer(FAILING_ANSWER, used=2, limit=20, title_en="Sorted by revenue")
        ask(page, "Sort by revenue")
        wait_for_bubbles(page, 4, "the failing reply")
        assert buttons(page) == (True, False)

        # The keyboard: Ctrl+Z, then Ctrl+Y and Ctrl+Shift+Z after another Ctrl+Z.
        shortcut(page, "z")
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "Ctrl+Z to undo")
        shortcut(page, "y")
        page.wait_for_grid(lambda g: g["rows"] == WITHOUT_EMPTY_ROWS, "Ctrl+Y to redo")
        shortcut(page, "z")
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "Ctrl+Z again")
        shortcut(page, "z", shift=True)
        page.wait_for_grid(lambda g: g["rows"] == WITHOUT_EMPTY_ROWS, "Ctrl+Shift+Z to redo")

        # A library script replaces the whole table; undo restores the rows.
        page.run_script("Load Sample Data")
        page.wait_for_grid(lambda g: g["columns"] == ["A", "B"], "the sample table")
        press(page, "undo")
        page.wait_for_grid(lambda g: g["rows"] == WITHOUT_EMPTY_ROWS, "the rows back")

        # A new change after an undo drops what was undone.
        page.wait(lambda p: buttons(p) == (True, True), "both directions")
        dialogs.answer(f"path {other}")
        page.grid_button("Open File").click()
        page.wait_for_grid(lambda g: g["rows"] == [["1"]], "the other file")
        page.wait(lambda p: buttons(p) == (True, False), "the undone step to be gone")
        press(page, "undo")
        page.wait_for_grid(lambda g: g["rows"] == WITHOUT_EMPTY_ROWS, "the first file back")
        press(page, "undo")
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "the first file as opened")
        page.wait(lambda p: buttons(p) == (False, True), "only redo")

        # The steps taken, newest first: the current one marked, the undone ones as such; "go
        # back to here" on the other file's load goes forward to it.
        press(page, "steps")
        listed = page.wait(lambda p: steps(p) or None, "the steps list")
        assert listed == [
            ("step-undone", "Opened other.csv"),
            ("step-undone", "Empty rows removed"),
            ("step-current", "Opened sales.csv"),
        ], listed
        page.park_pointer()
        app.screenshot(f"steps-list-undone-{scheme}")
        page.driver.find_element(
            By.CSS_SELECTOR, "[data-testid='step-undone'] button:last-child"
        ).click()
        page.wait_for_grid(lambda g: g["rows"] == [["1"]], "the other file again")
        page.wait(lambda p: steps(p)[0][0] == "step-current", "the newest step to be current")
        page.driver.find_element(By.XPATH, "//button[normalize-space()='Show code']").click()
        page.wait(
            lambda p: "dropna"
            in p.driver.find_element(By.CSS_SELECTOR, "[data-testid='steps-list']").get_attribute(
                "textContent"
            ),
            "the code of the chat step",
        )
        page.park_pointer()
        app.screenshot(f"steps-list-{scheme}")
    finally:
        app.close()


SLOW_ANSWER = (
    "This keeps the first row, slowly:\n"
    "```python\nimport time\ntime.sleep(4)\ndf = df.head(1)\n```"
)


def test_an_undo_by_keyboard_while_code_runs_wins_over_the_run(tmp_path, service, signed_in):
    """Undo never waits for code: Ctrl+Z during a run goes back at once, and the run, whose table
    is then no longer the one shown, ends without changing anything."""
    home = tmp_path / "home"
    write_settings(home, SIGNED_OUT_FILE)
    dialogs = DialogQueue(tmp_path / "dialog-answers")
    table = write_csv(tmp_path / "sales.csv", COLUMNS, ROWS)
    app = VelloraApp(
        home,
        extra_env={**dialogs.env(), **PROGRAM_ENV["light"], "VELLORA_SERVICE_URL": service.url},
    )
    try:
        page = Page(app)
        dialogs.answer(f"path {table}")
        page.grid_button("Open File").click()
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "the table")
        service.answer(DROP_ANSWER, used=1, limit=20, title_en="Empty rows removed")
        ask(page, "Please drop the empty rows")
        page.wait_for_grid(lambda g: g["rows"] == WITHOUT_EMPTY_ROWS, "the rows dropped")
        page.wait(lambda p: buttons(p) == (True, False), "undo to become possible")

        service.answer(SLOW_ANSWER, used=2, limit=20, title_en="First row kept")
        ask(page, "Keep the first row")
        page.wait(lambda p: "Running..." in chat(p)["header"], "the slow code to run")
        shortcut(page, "z")
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "the undo, taken during the run")
        page.wait(lambda p: "Running..." not in chat(p)["header"], "the run to end")
        page.wait(
            lambda p: p.driver.find_elements(By.CSS_SELECTOR, "[data-testid='run-not-applied']"),
            "the reply to say its result was not applied",
        )
        assert page.grid()["rows"] == ROWS
        assert buttons(page) == (False, True)
        press(page, "steps")
        listed = page.wait(lambda p: steps(p) or None, "the steps list")
        assert listed == [
            ("step-undone", "Empty rows removed"),
            ("step-current", "Opened sales.csv"),
        ]
    finally:
        app.close()
