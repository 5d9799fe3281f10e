"""The steps saved as a script on the real program: a file opened through the real dialog, a chat
answer and a library script change it, "Save steps as script…" writes the script through the real
save dialog, and the script, run by the system's Python on the original file, gives the table the
grid shows, cell for cell."""

import json
import pathlib
import subprocess
import sys

import pandas as pd
import pytest
from selenium.webdriver.common.by import By

from test_chat import DROP_ANSWER, PROGRAM_ENV, SIGNED_OUT_FILE, service, signed_in  # noqa: F401
from test_undo import steps
from vellora_app import VelloraApp, wait_for
from vellora_page import DialogQueue, Page, ask, wait_for_bubbles, write_settings

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SYSTEM_PYTHON = "/usr/bin/python3"

# Semicolons and a Western Windows code page: the script must read the file as the load did.
COLUMNS = ["Café", "Menge"]
ROWS = [["1", "2"], ["", ""], ["3", "5"], ["", ""], ["10", "20"]]
WITHOUT_EMPTY_ROWS = [["1", "2"], ["3", "5"], ["10", "20"]]


def write_cp1252_semicolons(path):
    lines = [";".join(COLUMNS)] + [";".join(row) for row in ROWS]
    path.write_bytes(("\n".join(lines) + "\n").encode("cp1252"))
    return path


def shown_as_grid(frame):
    """The columns and rows the program's preview makes of `frame`: the texts the grid shows."""
    sys.path.insert(0, str(SOURCE_DIR / "python"))
    try:
        from bridge_helper.preview import preview_json
    finally:
        sys.path.pop(0)
    preview = json.loads(preview_json(frame))
    return preview["columns"], [list(row) for row in preview["rows"]]


def press_in_steps_list(page, testid):
    page.driver.find_element(By.CSS_SELECTOR, f"[data-testid='{testid}']").click()


@pytest.mark.parametrize("scheme", ["light", "dark"])
def test_saved_steps_script_reproduces_the_shown_table(tmp_path, service, signed_in, scheme):
    home = tmp_path / "home"
    write_settings(home, SIGNED_OUT_FILE)
    source = write_cp1252_semicolons(tmp_path / "ventes été.csv")
    # The dialogs are answered through the program's scripted dialogs: typing a path with "é" into
    # the GTK dialog is at the mercy of the keymap (the real dialogs have their own journeys).
    dialogs = DialogQueue(tmp_path / "dialog-answers")
    app = VelloraApp(
        home,
        extra_env={**dialogs.env(), **PROGRAM_ENV[scheme], "VELLORA_SERVICE_URL": service.url},
    )
    try:
        page = Page(app)

        # Nothing loaded: nothing to save.
        press_in_steps_list(page, "steps-button")
        save = page.wait(
            lambda p: p.driver.find_elements(By.CSS_SELECTOR, "[data-testid='save-steps-script']"),
            "the save command",
        )[0]
        assert save.get_attribute("disabled") is not None
        press_in_steps_list(page, "steps-button")

        dialogs.answer(f"path {source}")
        page.grid_button("Open File").click()
        grid = page.wait_for_grid(lambda g: g["rows"] == ROWS, "the table with its empty rows")
        assert grid["columns"] == COLUMNS

        # A chat answer drops the empty rows; a library script replaces the table by its means.
        service.answer(DROP_ANSWER, used=1, limit=20, title_en="Empty rows removed")
        ask(page, "Please drop the empty rows")
        wait_for_bubbles(page, 2, "the reply that drops rows")
        page.wait_for_grid(lambda g: g["rows"] == WITHOUT_EMPTY_ROWS, "the rows dropped")
        page.run_script("Calculate Mean")
        shown = page.wait_for_grid(lambda g: g["rows"] != WITHOUT_EMPTY_ROWS, "the means")
        page.wait_until_no_script_runs()

        # Save through the save dialog, which proposes the file's name.
        script = tmp_path / f"saved steps {scheme}.py"
        dialogs.answer(f"path {script}")
        press_in_steps_list(page, "steps-button")
        press_in_steps_list(page, "save-steps-script")
        notice = page.wait(
            lambda p: p.driver.find_elements(
                By.CSS_SELECTOR, "[data-testid='steps-script-notice']"
            ),
            "the saved notice",
        )[0]
        assert notice.get_attribute("role") == "status", notice.text
        assert script.name in notice.text
        assert dialogs.requests()[-1] == f"save Python script: py; {source.stem}_steps.py"
        # A library script's step is called by the script's name.
        assert steps(page) == [
            ("step-current", "Calculate Mean"),
            ("step-done", "Empty rows removed"),
            ("step-done", f"Opened {source.name}"),
        ]
        page.park_pointer()
        app.screenshot(f"steps-save-script-{scheme}")

        # Run on the original file by a Python that has pandas and nothing of the program.
        output = tmp_path / "replayed.pkl"
        run = subprocess.run(
            [SYSTEM_PYTHON, "-I", str(script), str(source), str(output)],
            capture_output=True,
            text=True,
            cwd=tmp_path,
            timeout=120,
        )
        assert run.returncode == 0, run.stderr
        replayed = pd.read_pickle(output)
        assert shown_as_grid(replayed) == (shown["columns"], shown["rows"])
        assert len(shown["rows"]) == 2  # a mean for each column

        # Without arguments it reads the file it names and writes the CSV beside it.
        run = subprocess.run(
            [SYSTEM_PYTHON, "-I", str(script)], capture_output=True, text=True, timeout=120
        )
        assert run.returncode == 0, run.stderr
        written = tmp_path / "ventes été_result.csv"
        wait_for(written.exists, what="the script's CSV")
        assert pd.read_csv(written, encoding="utf-8-sig").shape == (2, 2)
    finally:
        app.close()
