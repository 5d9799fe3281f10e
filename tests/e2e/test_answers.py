"""Answers and charts on the real program with the real service's offline assistant: a question is
answered in the bubble and leaves the table as it was; a histogram and a bar chart appear as
pictures whose bars are pandas' numbers; "Save chart…" writes a PNG at twice the shown size.
Screenshots of a value answer and a chart answer, light and dark, land in the artefacts folder."""

import base64
import os
import pathlib
import re
import sys

import pytest
from selenium.webdriver.common.by import By

from vellora_app import BUILD_DIR, VelloraApp
from vellora_page import (
    DialogQueue,
    Page,
    ask,
    clear_keyring,
    screenshot_when_settled,
    store_credential,
    wait_for_bubbles,
    write_settings,
)

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "service" / "tests" / "python"))
from running_service import RunningService  # noqa: E402 (found through the path set just above)

ORDERS = SOURCE_DIR / "service" / "tests" / "fixtures" / "orders.csv"
SERVICE = pathlib.Path(os.environ.get("VELLORA_SERVICE_BINARY", BUILD_DIR / "vellora-service"))
SETTINGS = {
    "license_key": "",
    "email": "answers@example.com",
    "tier": "starter",
    "pool_remaining": 0,
    "daily_requests_used": 0,
    "daily_requests_limit": 50,
    "language": "en",
    "api_keys": {},
}
PROGRAM_ENV = {"light": {}, "dark": {"GTK_THEME": "Adwaita:dark"}}

# The last bubble's answer parts, read straight from the DOM.
_READ_ANSWER = """
const bubbles = document.querySelectorAll('div.flex-1.overflow-y-auto.p-4 > div');
const last = bubbles[bubbles.length - 1];
const number = last.querySelector('.answer-number');
const table = last.querySelector('.answer-table table');
return {
  count: bubbles.length,
  number: number ? number.textContent : null,
  table: table ? Array.from(table.rows).map(r => Array.from(r.cells).map(c => c.textContent)) : null,
  charts: Array.from(last.querySelectorAll('img.chart-light')).map(img => ({
      src: img.getAttribute('src'), width: Number(img.getAttribute('width')),
      height: Number(img.getAttribute('height')),
      shown: img.getBoundingClientRect().width, complete: img.complete})),
  dark_shown: Array.from(last.querySelectorAll('img.chart-dark'))
      .map(img => getComputedStyle(img).display !== 'none'),
  notes: Array.from(last.querySelectorAll('.chart-note')).map(n => n.textContent),
  bubble_right: last.firstElementChild.getBoundingClientRect().right,
  pane_right: document.querySelector('div.flex-1.overflow-y-auto.p-4').getBoundingClientRect().right,
  pane_scrolls_sideways: (p => p.scrollWidth > p.clientWidth)(
      document.querySelector('div.flex-1.overflow-y-auto.p-4')),
};
"""


def answer_parts(page):
    return page.driver.execute_script(_READ_ANSWER)


def svg_of(chart):
    prefix = "data:image/svg+xml;base64,"
    assert chart["src"].startswith(prefix)
    return base64.b64decode(chart["src"][len(prefix) :]).decode("utf-8")


def bar_heights(svg):
    """The heights of a matplotlib bar chart's bars, in drawing units, left to right."""
    return [
        float(bottom) - float(top)
        for bottom, top in re.findall(
            r'<g id="patch_\d+">\s*<path d="M [\d.]+ ([\d.]+) \s*L [\d.]+ [\d.]+ \s*'
            r"L [\d.]+ ([\d.]+) \s*L [\d.]+ [\d.]+ \s*z",
            svg,
        )
    ]


@pytest.fixture
def service(tmp_path):
    running = RunningService(
        tmp_path / "service-data", "--daily-limit", "starter=50", binary=SERVICE
    )
    yield running
    running.stop()


@pytest.fixture
def signed_in(service):
    """A session of the running service in the test session's keyring, as a sign-in leaves it."""
    session = service.sign_in("answers@example.com", "poll_27182818284590452353602874713526624977")
    store_credential(session["license_key"])
    yield
    clear_keyring()


def ask_and_wait(page, text, bubbles):
    ask(page, text)
    wait_for_bubbles(page, bubbles, f"the answer to {text!r}")
    return page.wait(
        lambda p: (lambda a: a if all(c["complete"] for c in a["charts"]) else None)(
            answer_parts(p)
        ),
        f"the pictures of the answer to {text!r}",
    )


@pytest.mark.parametrize("scheme", ["light", "dark"])
def test_answers_and_charts_from_the_offline_assistant(tmp_path, service, signed_in, scheme):
    import pandas as pd
    from PIL import Image

    home = tmp_path / "home"
    write_settings(home, SETTINGS)
    dialogs = DialogQueue(tmp_path / "dialog-answers")
    app = VelloraApp(
        home, extra_env={**dialogs.env(), **PROGRAM_ENV[scheme], "VELLORA_SERVICE_URL": service.url}
    )
    orders = pd.read_csv(ORDERS)
    try:
        page = Page(app)
        page.wait(lambda p: p.header_texts()[2] == "starter", "the signed-in account")
        dialogs.answer(f"path {ORDERS}")
        page.grid_button("Open File").click()
        table = page.wait_for_grid(lambda g: g["rows"] and len(g["rows"]) == 8, "the orders")

        # A question: the count in the bubble, the table as it was.
        answer = ask_and_wait(page, "how many rows are there?", 2)
        assert answer["number"] == str(len(orders))
        assert page.grid()["rows"] == table["rows"]
        screenshot_when_settled(app, f"answer-value-{scheme}", moving_dots=4)

        # A histogram: one picture, sized to the pane, drawn for the scheme.
        answer = ask_and_wait(page, "histogram of amount", 4)
        (chart,) = answer["charts"]
        assert "<svg" in svg_of(chart) and chart["width"] > 0
        assert answer["bubble_right"] <= answer["pane_right"]
        assert answer["dark_shown"] == [scheme == "dark"]
        assert page.grid()["rows"] == table["rows"]

        # Bars of the group sums, asked in Chinese; their heights are pandas' sums.
        answer = ask_and_wait(page, "按 city 分组对 amount 求和 画柱状图", 6)
        (chart,) = answer["charts"]
        sums = orders.groupby("city", dropna=False)["amount"].sum().tolist()
        heights = bar_heights(svg_of(chart))
        assert len(heights) == len(sums)
        scale = max(heights) / max(sums)
        assert heights == pytest.approx([value * scale for value in sums], rel=1e-3)
        # The numbers come with the chart.
        assert answer["table"][0] == ["city", "amount"]
        assert page.grid()["rows"] == table["rows"]
        page.driver.execute_script(
            "const a = document.querySelector('div.flex-1.overflow-y-auto.p-4');"
            "a.scrollTop = a.scrollHeight;"
        )
        screenshot_when_settled(app, f"answer-chart-{scheme}", moving_dots=4)

        # "Save chart…" through the save dialog: a PNG at twice the picture's size.
        target = tmp_path / "chart.png"
        dialogs.answer(f"path {target}")
        buttons = page.driver.find_elements(By.XPATH, "//button[normalize-space()='Save chart…']")
        buttons[-1].click()
        page.wait(lambda p: target.exists() and target.stat().st_size > 0, "the saved chart")
        page.wait(
            lambda p: p.driver.find_elements(By.XPATH, "//span[starts-with(., 'Saved to')]"),
            "the saved note",
        )
        with Image.open(target) as picture:
            assert picture.format == "PNG"
            assert picture.size == (2 * chart["width"], 2 * chart["height"])
            picture.load()

        # Or as SVG, the drawing itself, when the chosen name ends in .svg.
        target = tmp_path / "chart.svg"
        dialogs.answer(f"path {target}")
        buttons[-1].click()
        drawing = svg_of(chart)
        page.wait(
            lambda p: target.exists() and target.read_text(encoding="utf-8") == drawing,
            "the chart's drawing written as SVG",
        )
    finally:
        app.close()


def test_a_long_line_wraps_inside_the_bubble(tmp_path, service, signed_in):
    home = tmp_path / "home"
    write_settings(home, SETTINGS)
    app = VelloraApp(home, extra_env={"VELLORA_SERVICE_URL": service.url})
    try:
        page = Page(app)
        page.wait(lambda p: p.header_texts()[2] == "starter", "the signed-in account")
        answer = ask_and_wait(page, "x" * 400, 2)
        assert answer["bubble_right"] <= answer["pane_right"]
        assert not answer["pane_scrolls_sideways"]
    finally:
        app.close()
