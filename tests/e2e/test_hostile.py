"""Hostile input on the real program: a 10,000-column file shows a bounded preview and the program
stays responsive; an endless script is stopped from the library and the data stays as it was."""

import os
import pathlib
import time

import pytest

from vellora_app import ARTIFACTS, VelloraApp
from vellora_page import DialogQueue, Page, write_csv

PEOPLE_COLUMNS = ["id", "name"]
PEOPLE = [["1", "Ada"], ["2", "Bo"], ["3", "Chen"]]


@pytest.fixture
def queue(tmp_path):
    return DialogQueue(tmp_path / "dialog-answers")


def processes_below(pid):
    """Every process descended from `pid`, as (pid, command name)."""
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            name = (entry / "comm").read_text().strip()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append((int(entry.name), name))
    found, waiting = [], [pid]
    while waiting:
        for child in children.get(waiting.pop(), []):
            found.append(child)
            waiting.append(child[0])
    return found


def memory_kb(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def test_a_ten_thousand_column_file_shows_a_bounded_preview(tmp_path, queue):
    wide = tmp_path / "wide.csv"
    with open(wide, "w") as file:
        file.write(",".join(f"c{n}" for n in range(10_000)) + "\n")
        for row in range(100):
            file.write(",".join(str((row * 7 + n) % 100) for n in range(10_000)) + "\n")

    app = VelloraApp(tmp_path / "home", extra_env=queue.env())
    try:
        page = Page(app)
        queue.answer(f"path {wide}")
        clicked = time.monotonic()
        page.grid_button("Open File").click()
        grid = page.wait_for_grid(
            lambda g: g["columns"] and len(g["columns"]) == 500, "the wide preview", timeout=120
        )
        shown_after = time.monotonic() - clicked
        assert grid["columns"][-1] == "c499"
        assert grid["footer"] == ["100 rows · 9500 more columns", "Ready"]
        assert grid["banner"] is None

        # Still responsive: a search narrows the table, and clearing it brings every row back.
        page.type_search("zzz")
        page.wait_for_grid(
            lambda g: g["footer"][0].startswith("0 / 100 rows (Filtered)"), "the empty search"
        )
        page.clear_search()
        page.wait_for_grid(lambda g: g["footer"][0].startswith("100 rows"), "every row again")

        web = [
            pid
            for pid, name in processes_below(app.driver_process.pid)
            if name.startswith("WebKitWebProces")
        ]
        assert web, "the web process"
        peak_mb = max(memory_kb(pid, "VmHWM") for pid in web) // 1024
        now_mb = max(memory_kb(pid, "VmRSS") for pid in web) // 1024
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        (ARTIFACTS / "wide-file-memory.txt").write_text(
            f"10,000 x 100 CSV: preview shown {shown_after:.1f} s after the click; "
            f"web process resident {now_mb} MB, peak {peak_mb} MB\n"
        )
        print(
            f"preview shown after {shown_after:.1f} s; web process {now_mb} MB (peak {peak_mb} MB)"
        )
        # Before the preview was bounded, this file took the web process to 6.7 GB.
        assert peak_mb < 1500
    finally:
        app.close()


# The library's "Calculate Mean" runs forever on any data: the engine's pandas gets a mean that
# never ends, through a sitecustomize module of this test only.
ENDLESS_MEAN = """
import pandas as pd

def _endless_mean(self, *args, **kwargs):
    while True:
        pass

pd.DataFrame.mean = _endless_mean
"""


def test_an_endless_script_is_stopped_from_the_library(tmp_path, queue):
    site = tmp_path / "site"
    site.mkdir()
    (site / "sitecustomize.py").write_text(ENDLESS_MEAN)
    people = write_csv(tmp_path / "people.csv", PEOPLE_COLUMNS, PEOPLE)

    env = dict(queue.env(), PYTHONPATH=str(site))
    app = VelloraApp(tmp_path / "home", extra_env=env)
    try:
        page = Page(app)
        queue.answer(f"path {people}")
        page.grid_button("Open File").click()
        page.wait_for_grid(lambda g: g["rows"] == PEOPLE, "the people table")

        page.run_script("Calculate Mean")
        card = page.wait(lambda p: p.script_card("Calculate Mean"), "the card")
        stop = page.wait(
            lambda p: [
                b
                for b in p.script_card("Calculate Mean").find_elements("tag name", "button")
                if b.text == "■ Stop"
            ],
            "the stop control",
        )[0]
        assert [s["run"] for s in page.scripts()] == ["Running...", "Running..."]
        # Still running a moment later: the script really is endless.
        time.sleep(1.0)
        assert all(s["run_disabled"] for s in page.scripts())

        stop.click()
        page.wait_until_no_script_runs()
        grid = page.wait_for_grid(lambda g: g["banner"] is not None, "the stop to show")
        assert grid["banner"] == "⚠️ Execution Error: KeyboardInterrupt: the run was stopped"
        assert grid["rows"] == PEOPLE and grid["columns"] == PEOPLE_COLUMNS
        assert not [b for b in card.find_elements("tag name", "button") if b.text == "■ Stop"]

        # The program carries on: another script runs and replaces the table.
        page.run_script("Load Sample Data")
        page.wait_for_grid(
            lambda g: g["rows"] == [["1", "4"], ["2", "5"], ["3", "6"]], "the sample data"
        )
        page.wait_until_no_script_runs()
    finally:
        app.close()
