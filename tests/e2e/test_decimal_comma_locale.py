"""The program on a German desktop: GTK applies the locale to the C library, LC_NUMERIC and its
decimal comma included, and a table exported to Excel must still hold its numbers exactly."""

import subprocess

import pandas as pd
import pytest

from vellora_app import VelloraApp
from vellora_page import DialogQueue, Page, write_csv

COLUMNS = ["part", "price", "weight"]
ROWS = [
    ["bolt", "1.5", "0.25"],
    ["nut", "2.75", "1000.125"],
    ["washer", "0.1", "-3.5"],
    ["gear", "1234567.891", "0.001"],
]


@pytest.fixture
def queue(tmp_path):
    return DialogQueue(tmp_path / "dialog-answers")


@pytest.fixture
def german_app(tmp_path, queue):
    # Without the locale GTK would quietly stay with C's decimal point and prove nothing.
    available = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if "de_DE.utf8" not in available:
        pytest.fail("the de_DE.UTF-8 locale is missing; scripts/install-deps.sh generates it")
    app = VelloraApp(tmp_path / "home", extra_env={**queue.env(), "LC_ALL": "de_DE.UTF-8"})
    yield app
    app.close()


def test_csv_exported_to_excel_under_a_decimal_comma_locale_keeps_its_numbers(
    tmp_path, queue, german_app
):
    page = Page(german_app)
    source = write_csv(tmp_path / "parts.csv", COLUMNS, ROWS)
    queue.answer(f"path {source}")
    page.grid_button("Open File").click()
    page.wait_for_grid(lambda g: g["rows"] == ROWS, "the parts table")

    exported = tmp_path / "parts.xlsx"
    queue.answer(f"path {exported}")
    page.grid_button("Export").click()
    page.wait_for_grid(
        lambda g: g["notice"] == "✓ Saved 4 rows to parts.xlsx", "the export's notice"
    )
    back = pd.read_excel(exported, engine="openpyxl")
    pd.testing.assert_frame_equal(back, pd.read_csv(source), check_exact=True)
