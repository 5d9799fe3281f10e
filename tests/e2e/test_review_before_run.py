"""Code from the chat after review, on the real program: chosen in the settings dialog, a reply's
code is shown coloured and runs nothing until Run; Run changes the table as an immediate run
would, with a step to undo and a line saying what changed; Skip leaves the data and the steps as
they were; and the choice is still there after a restart. Screenshots of a reviewed reply and one
waiting for review land in the artefacts folder, light and dark."""

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from test_chat import PROGRAM_ENV, SIGNED_OUT_FILE, service, signed_in  # noqa: F401
from test_sign_in import settings_file
from test_undo import buttons, press
from vellora_app import VelloraApp
from vellora_page import (
    DialogQueue,
    Page,
    ask,
    chat,
    screenshot_when_settled,
    wait_for_bubbles,
    wait_for_dialog,
    write_csv,
    write_settings,
)

COLUMNS = ["city", "sales"]
ROWS = [["Berlin", "10"], ["", ""], ["Paris", "7"], ["", ""], ["Rome", "12"]]
WITHOUT_EMPTY_ROWS = [["Berlin", "10"], ["Paris", "7"], ["Rome", "12"]]

DROP_CODE = "# Rows where every cell is empty go\ndf = df.dropna(how='all')"
DROP_ANSWER = (
    "Two rows hold no values; this removes them:\n"
    f"```python\n{DROP_CODE}\n```\nThe other rows stay as they are."
)
# Markup in the answer's code must reach the page as text.
FILTER_CODE = (
    "# Keep sales above 10 <b>only</b>\n"
    'tag = "<img src=x>"\n'
    "big = df['sales'] > 10\n"
    "df = df[big] if big.any() else df"
)
FILTER_ANSWER = f"This keeps the larger sales:\n```python\n{FILTER_CODE}\n```"


def open_settings(page):
    page.driver.find_element(By.CSS_SELECTOR, "button[title='Settings']").click()
    wait_for_dialog(page, lambda d: d["title"] == "Settings", "the settings dialog")
    return Select(page.driver.find_element(By.CSS_SELECTOR, "[data-testid='chat-code-run']"))


def close_settings(page):
    page.driver.find_element(By.XPATH, "//div[contains(@class,'fixed')]//button[.='Close']").click()
    page.wait(
        lambda p: not p.driver.find_elements(By.CSS_SELECTOR, "div.fixed.inset-0"),
        "the dialog to close",
    )


def bubble(page, index):
    return page.driver.find_elements(By.CSS_SELECTOR, "div.max-w-\\[85\\%\\]")[index]


def in_bubble(page, index, test_id):
    found = bubble(page, index).find_elements(By.CSS_SELECTOR, f"[data-testid='{test_id}']")
    return found[0] if found else None


def coloured_runs(element):
    """(class, text) of each coloured run of a code view."""
    return [
        (span.get_attribute("class"), span.get_attribute("textContent"))
        for span in element.find_elements(By.CSS_SELECTOR, "code > span")
    ]


@pytest.mark.parametrize("scheme", ["light", "dark"])
def test_review_before_run_then_run_skip_and_restart(tmp_path, service, signed_in, scheme):
    home = tmp_path / "home"
    write_settings(home, SIGNED_OUT_FILE)
    dialogs = DialogQueue(tmp_path / "dialog-answers")
    table = write_csv(tmp_path / "sales.csv", COLUMNS, ROWS)
    env = {**dialogs.env(), **PROGRAM_ENV[scheme], "VELLORA_SERVICE_URL": service.url}
    app = VelloraApp(home, extra_env=env)
    try:
        page = Page(app)
        dialogs.answer(f"path {table}")
        page.grid_button("Open File").click()
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "the table with its empty rows")

        # Turned on in the dialog, where it starts at "at once", and saved at once.
        choice = open_settings(page)
        assert choice.first_selected_option.get_attribute("value") == "at_once"
        assert [o.text for o in choice.options] == ["at once", "after I review it"]
        choice.select_by_value("after_review")
        page.wait(
            lambda p: (settings_file(app) or {}).get("chat_code_run") == "after_review",
            "the choice to be saved",
        )
        assert settings_file(app)["email"] == SIGNED_OUT_FILE["email"]
        close_settings(page)

        # A reply that drops rows: its code shows, coloured, and nothing has run.
        service.answer(DROP_ANSWER, used=1, limit=20, title_en="Empty rows removed")
        ask(page, "Please drop the empty rows")
        wait_for_bubbles(page, 2, "the reply waiting for review")
        code = page.wait(lambda p: in_bubble(p, 1, "review-code"), "the code to review")
        assert code.get_attribute("textContent") == DROP_CODE
        assert [text for _, text in coloured_runs(code)] == [
            "# Rows where every cell is empty go",
            "'all'",
        ]
        reply_text = bubble(page, 1).get_attribute("textContent")
        assert "Two rows hold no values; this removes them:" in reply_text
        assert "```" not in reply_text
        assert in_bubble(page, 1, "review-run").is_enabled()
        assert page.grid()["rows"] == ROWS
        assert buttons(page) == (False, False)
        assert chat(page)["bubbles"][1]["badge"] is None

        # Run: the rows go as an immediate run would drop them, with a step to undo.
        in_bubble(page, 1, "review-run").click()
        page.wait_for_grid(lambda g: g["rows"] == WITHOUT_EMPTY_ROWS, "the reviewed run")
        change = page.wait(lambda p: in_bubble(p, 1, "table-change"), "what the run changed")
        assert change.get_attribute("textContent") == "Rows: 5 → 3"
        assert chat(page)["bubbles"][1]["badge"] == "Execution Succeeded"
        assert in_bubble(page, 1, "review-run") is None, "Run is used up"
        page.wait(lambda p: buttons(p) == (True, False), "undo to become possible")

        # A second reply waits; its markup-looking code is text, not elements.
        service.answer(FILTER_ANSWER, used=2, limit=20, title_en="Larger sales kept")
        ask(page, "Keep only the larger sales")
        wait_for_bubbles(page, 4, "the second reply waiting for review")
        code = page.wait(lambda p: in_bubble(p, 3, "review-code"), "the second code to review")
        assert code.get_attribute("textContent") == FILTER_CODE
        assert code.find_elements(By.CSS_SELECTOR, "b, img") == []
        assert [text for _, text in coloured_runs(code)] == [
            "# Keep sales above 10 <b>only</b>",
            '"<img src=x>"',
            "'sales'",
            "10",
            "if",
            "else",
        ]

        page.park_pointer()
        app.driver.execute_script(
            "const area = arguments[0]; area.scrollTop = area.scrollHeight;",
            page.driver.find_element(By.CSS_SELECTOR, "div.flex-1.overflow-y-auto.p-4"),
        )
        screenshot_when_settled(app, f"review-before-run-{scheme}")
        assert page.grid()["rows"] == WITHOUT_EMPTY_ROWS, "nothing ran while the reply waited"

        # Skip: the data stays, no step is added, and neither button can be used again.
        in_bubble(page, 3, "review-skip").click()
        skipped = page.wait(lambda p: in_bubble(p, 3, "review-skipped"), "the skipped mark")
        assert skipped.get_attribute("textContent") == "Skipped: the code did not run"
        assert (
            in_bubble(page, 3, "review-run") is None and in_bubble(page, 3, "review-skip") is None
        )
        assert page.grid()["rows"] == WITHOUT_EMPTY_ROWS
        assert buttons(page) == (True, False)
        press(page, "undo")
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "one undo back to the file as opened")
        page.wait(lambda p: buttons(p) == (False, True), "nothing more to undo")
    finally:
        app.close()

    # After a restart the choice is still "after I review it".
    app = VelloraApp(home, extra_env=env)
    try:
        page = Page(app)
        choice = open_settings(page)
        page.wait(
            lambda p: choice.first_selected_option.get_attribute("value") == "after_review",
            "the saved choice",
        )
        assert choice.first_selected_option.text == "after I review it"
        assert settings_file(app)["chat_code_run"] == "after_review"
    finally:
        app.close()
