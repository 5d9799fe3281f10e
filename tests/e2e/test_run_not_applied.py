"""A run overtaken by the user: while a chat reply's code runs, the user goes back a step and opens
another file. The run worked on a table that is no longer shown, so its result is not applied: the
reply says so, and the grid, an export and the steps taken all hold the other file."""

import csv

from test_chat import DROP_ANSWER, PROGRAM_ENV, SIGNED_OUT_FILE, service, signed_in  # noqa: F401
from test_undo import COLUMNS, ROWS, WITHOUT_EMPTY_ROWS, buttons, press, steps
from vellora_app import VelloraApp
from vellora_page import DialogQueue, Page, ask, chat, wait_for_bubbles, write_csv, write_settings

OTHER_COLUMNS = ["item", "count"]
OTHER_ROWS = [["pens", "3"], ["ink", "5"], ["paper", "12"]]

# About four seconds in short sleeps, so the run is still under way while the user acts, and ends
# by itself soon after.
SLOW_ANSWER = (
    "This marks every row as checked, which takes a while:\n"
    "```python\nimport time\nfor _ in range(80):\n    time.sleep(0.05)\ndf['checked'] = True\n```"
)

# The newest reply: its text, its not-applied badges and the first one's text colour as sRGB (read
# back from a canvas, whatever colour syntax the style sheet uses); and how many the chat shows.
_READ_REPLY = """
const pane = document.querySelector('div.flex.flex-col.h-full.bg-white.dark\\\\:bg-slate-800');
const bubble = pane.children[1].lastElementChild;
const badges = Array.from(bubble.querySelectorAll("[data-testid='run-not-applied']"));
let rgb = null;
if (badges.length) {
  const context = document.createElement('canvas').getContext('2d');
  context.fillStyle = getComputedStyle(badges[0]).color;
  context.fillRect(0, 0, 1, 1);
  rgb = Array.from(context.getImageData(0, 0, 1, 1).data.slice(0, 3));
}
return {text: bubble.textContent, badges: badges.map(b => b.textContent), rgb: rgb,
        in_chat: pane.querySelectorAll("[data-testid='run-not-applied']").length};
"""


def hue(rgb):
    """The hue of an sRGB colour in degrees."""
    red, green, blue = (value / 255 for value in rgb)
    high, low = max(red, green, blue), min(red, green, blue)
    if high == low:
        return None
    if high == red:
        return (60 * (green - blue) / (high - low)) % 360
    if high == green:
        return 60 * (blue - red) / (high - low) + 120
    return 60 * (red - green) / (high - low) + 240


def test_a_run_overtaken_by_undo_and_another_file_is_not_applied(tmp_path, service, signed_in):
    home = tmp_path / "home"
    write_settings(home, SIGNED_OUT_FILE)
    dialogs = DialogQueue(tmp_path / "dialog-answers")
    first = write_csv(tmp_path / "sales.csv", COLUMNS, ROWS)
    second = write_csv(tmp_path / "stock.csv", OTHER_COLUMNS, OTHER_ROWS)
    app = VelloraApp(
        home,
        extra_env={**dialogs.env(), **PROGRAM_ENV["light"], "VELLORA_SERVICE_URL": service.url},
    )
    try:
        page = Page(app)
        dialogs.answer(f"path {first}")
        page.grid_button("Open File").click()
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "the first file")
        service.answer(DROP_ANSWER, used=1, limit=20, title_en="Empty rows removed")
        ask(page, "Please drop the empty rows")
        wait_for_bubbles(page, 2, "the reply that drops rows")
        page.wait_for_grid(lambda g: g["rows"] == WITHOUT_EMPTY_ROWS, "the rows dropped")
        page.wait(lambda p: buttons(p) == (True, False), "undo to become possible")

        # While the slow code runs, the user goes back a step and opens the other file.
        service.answer(SLOW_ANSWER, used=2, limit=20, title_en="Rows checked")
        ask(page, "Mark every row as checked")
        page.wait(lambda p: "Running..." in chat(p)["header"], "the slow code to run")
        assert buttons(page)[0], "undo is possible while code runs"
        press(page, "undo")
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "the undo to show the first file again")
        dialogs.answer(f"path {second}")
        page.grid_button("Open File").click()
        dialogs.wait_for_requests(2)
        assert "Running..." in chat(page)["header"], "the other file was opened during the run"

        # The run ends; its result is dropped and the reply says why.
        wait_for_bubbles(page, 4, "the slow code's reply")
        reply = page.driver.execute_script(_READ_REPLY)
        assert len(reply["badges"]) == reply["in_chat"] == 1, reply
        assert "Result Not Applied" in reply["badges"][0]
        assert "The table changed while the code ran, so its result was not applied." in (
            reply["text"]
        )
        # Amber: neither the green of a success nor the red of a failure.
        assert 20 <= (hue(reply["rgb"]) or 0) <= 55, reply["rgb"]

        # The grid and the engine both hold the other file, without the run's column.
        grid = page.wait_for_grid(lambda g: g["rows"] == OTHER_ROWS, "the other file's rows")
        assert grid["columns"] == OTHER_COLUMNS
        exported = tmp_path / "exported.csv"
        dialogs.answer(f"path {exported}")
        page.grid_button("Export").click()
        page.wait_for_grid(
            lambda g: g["notice"] == "✓ Saved 3 rows to exported.csv", "the export's notice"
        )
        with exported.open(encoding="utf-8-sig", newline="") as written:
            assert list(csv.reader(written)) == [OTHER_COLUMNS] + OTHER_ROWS

        # The steps taken: the undone chat step gave way to the other file; the run left none.
        assert buttons(page) == (True, False)
        press(page, "steps")
        listed = page.wait(lambda p: steps(p) or None, "the steps list")
        assert listed == [
            ("step-current", "Opened stock.csv"),
            ("step-done", "Opened sales.csv"),
        ], listed
    finally:
        app.close()
