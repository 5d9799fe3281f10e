"""The main screen's look in both web engines and both colour schemes.

The real program is photographed empty, with a table and with the failure banner, in the light
and the dark scheme (webkit-<state>-<scheme>.png). The same states' DOM, stylesheet included, is
saved (dom-<state>-<scheme>.html) and rendered by headless Chromium, the engine of the Windows web
view, at the window's 1200 x 800 (chromium-<state>-<scheme>.png). All of it stays in the
artefacts folder for people to look at.

The checks: the scheme reaches the page; the regions of the screen whose size does not depend on
the fonts (header, panes, toolbar, banner, footer, table rows) have the same boxes in both
engines; and inside every region, each engine paints the same colour. Fonts are compared by eye
only: the stylesheet's font list ends in different faces in the two engines on Linux, which
changes text widths. A summary of the comparison goes to look-comparison-<scheme>.json."""

import json
import time

import pytest
from PIL import Image, ImageChops
from selenium import webdriver
from selenium.webdriver.chrome.options import Options as ChromeOptions
from selenium.webdriver.chrome.service import Service as ChromeService

from vellora_app import ARTIFACTS, VelloraApp
from vellora_page import FIXTURES, DialogQueue, Page

PROGRAM_ENV = {"light": {}, "dark": {"GTK_THEME": "Adwaita:dark"}}
# --force-dark-mode makes Chromium report the system's scheme as dark, as GTK_THEME does for WebKit.
CHROMIUM_FLAGS = {"light": [], "dark": ["--force-dark-mode"]}
# Chromium stalls without these on a machine with no network.
CHROMIUM_QUIET = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
]
# The most the two engines may differ in any channel of one region's paint, and in a box's edges.
COLOUR_TOLERANCE = 6
BOX_TOLERANCE = 1

# Boxes of the regions whose size the fonts do not decide, and points inside every region clear
# of text and borders, from the page's own layout.
_MEASURE = """
const boxes = {}, points = {};
const q = selector => document.querySelector(selector);
const box = (name, element) => {
  if (!element) return;
  const r = element.getBoundingClientRect();
  boxes[name] = [r.left, r.top, r.width, r.height].map(v => Math.round(v * 4) / 4);
};
const at = (name, element, x, y) => {
  if (!element) return;
  const r = element.getBoundingClientRect();
  points[name] = [Math.floor(r.left + (x === 'mid' ? r.width / 2 : x)),
                  Math.floor(r.top + (y === 'mid' ? r.height / 2 : y))];
};
const header = q('div.relative.h-10');
const panes = q('div.flex-1.flex.h-full.overflow-hidden.relative').children;
const grid = panes[0].firstElementChild;
const library = panes[2].firstElementChild;
const body = q('div.flex-1.overflow-auto.p-4');
const banner = q('div.bg-red-50');
const rows = Array.from(document.querySelectorAll('tbody tr'));
box('header', header);
['grid pane', 'first handle', 'script pane', 'second handle', 'chat pane'].forEach((name, i) => box(name, panes[i]));
box('grid toolbar', grid.firstElementChild);
// The search box starts after the title, whose width is the font's: only its height counts.
boxes['search box height'] = [q('div.flex-1.max-w-sm > input').getBoundingClientRect().height];
box('failure banner', banner);
box('grid body', body);
box('footer', grid.lastElementChild);
box('scripts heading', library.children[0]);
box('scripts search bar', library.children[1]);
if (q('thead')) {
  const r = q('thead').getBoundingClientRect();
  boxes['table header height'] = [r.height];
  rows.forEach((row, i) => { boxes['row ' + i + ' height'] = [row.getBoundingClientRect().height]; });
}
at('header', header, 20, 'mid');
at('grid toolbar', grid.firstElementChild, 6, 6);
at('open button', grid.querySelector('button'), 4, 'mid');
at('export button', grid.querySelectorAll('button')[1], 4, 'mid');
at('failure banner', banner, 3, 'mid');
at('grid body', body, 6, 6);
at('footer', grid.lastElementChild, 3, 'mid');
at('first handle', panes[1], 2, 200);
at('scripts heading', library.children[0], 6, 6);
at('scripts search bar', library.children[1], 4, 4);
at('script list', library.children[2], 4, 4);
at('script card', library.children[2].firstElementChild, 10, 10);
at('run button', library.children[2].querySelector('button'), 4, 'mid');
at('chat pane', panes[4], 'mid', 'mid');
at('table header', q('thead th'), 4, 4);
at('first row', rows[0] && rows[0].cells[0], 4, 4);
at('second row', rows[1] && rows[1].cells[0], 4, 4);
return {boxes: boxes, points: points};
"""


def still_screenshot(app, path, timeout=20.0):
    """The page as WebDriver sees it, once two shots in a row are the same (colour transitions
    take 150 ms)."""
    previous = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        app.driver.save_screenshot(str(path))
        image = Image.open(path).convert("RGB")
        if previous is not None and ImageChops.difference(previous, image).getbbox() is None:
            return image
        previous = image
    raise TimeoutError("the page kept changing")


def capture(app, state, scheme):
    """Screenshot, DOM and probe points of the page as it is now."""
    image = still_screenshot(app, ARTIFACTS / f"webkit-{state}-{scheme}.png")
    html_path = ARTIFACTS / f"dom-{state}-{scheme}.html"
    html = app.driver.execute_script("return document.documentElement.outerHTML")
    html_path.write_text("<!DOCTYPE html>\n" + html, encoding="utf-8")
    return {"image": image, "html": html_path, **app.driver.execute_script(_MEASURE)}


class HeadlessChromium:
    """One headless Chromium showing saved pages at the window's size."""

    def __init__(self, scheme, profile):
        options = ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in [
            *CHROMIUM_QUIET,
            *CHROMIUM_FLAGS[scheme],
            "--window-size=1200,800",
            f"--user-data-dir={profile}",
        ]:
            options.add_argument(flag)
        self.driver = webdriver.Chrome(
            service=ChromeService("/usr/bin/chromedriver"), options=options
        )
        # The headless window keeps room for browser controls it does not draw: set the page's
        # viewport itself to the program window's size.
        self.driver.execute_cdp_cmd(
            "Emulation.setDeviceMetricsOverride",
            {"width": 1200, "height": 800, "deviceScaleFactor": 1, "mobile": False},
        )

    def render(self, html_path, png_path):
        self.driver.get(html_path.resolve().as_uri())
        self.driver.execute_async_script("document.fonts.ready.then(arguments[0])")
        self.driver.save_screenshot(str(png_path))
        return {
            "image": Image.open(png_path).convert("RGB"),
            **self.driver.execute_script(_MEASURE),
        }

    def close(self):
        self.driver.quit()


def luminance(rgb):
    red, green, blue = rgb
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def share_of_differing_pixels(first, second, threshold=48):
    difference = ImageChops.difference(first, second).convert("L")
    histogram = difference.histogram()
    return sum(histogram[threshold:]) / (first.size[0] * first.size[1])


def compare(state, webkit, chromium, mismatches):
    """Boxes and colours of one state in both engines; what differs goes to `mismatches`."""
    assert webkit["image"].size == chromium["image"].size == (1200, 800)
    assert set(webkit["boxes"]) == set(chromium["boxes"]) and set(webkit["points"]) == set(
        chromium["points"]
    )
    for name, ours in webkit["boxes"].items():
        theirs = chromium["boxes"][name]
        if max(abs(a - b) for a, b in zip(ours, theirs)) > BOX_TOLERANCE:
            mismatches.append(f"{state}/{name} box: WebKit {ours}, Chromium {theirs}")
    colours = {}
    for name, point in webkit["points"].items():
        # Each engine is probed inside its own layout of the region.
        ours = webkit["image"].getpixel(tuple(point))
        theirs = chromium["image"].getpixel(tuple(chromium["points"][name]))
        colours[name] = {
            "webkit": [point, list(ours)],
            "chromium": [chromium["points"][name], list(theirs)],
        }
        if max(abs(a - b) for a, b in zip(ours, theirs)) > COLOUR_TOLERANCE:
            mismatches.append(f"{state}/{name} colour: WebKit {ours}, Chromium {theirs}")
    return {
        "differing pixel share": round(
            share_of_differing_pixels(webkit["image"], chromium["image"]), 5
        ),
        "boxes": {
            name: {"webkit": box, "chromium": chromium["boxes"][name]}
            for name, box in webkit["boxes"].items()
        },
        "colours": colours,
    }


@pytest.mark.parametrize("scheme", ["light", "dark"])
def test_main_screen_in_webkit_and_chromium(scheme, tmp_path):
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    queue = DialogQueue(tmp_path / "dialog-answers")
    app = VelloraApp(tmp_path / "home", extra_env={**queue.env(), **PROGRAM_ENV[scheme]})
    webkit = {}
    try:
        page = Page(app)
        assert app.driver.execute_script(
            "return matchMedia('(prefers-color-scheme: dark)').matches"
        ) == (scheme == "dark")
        page.park_pointer()
        webkit["empty"] = capture(app, "empty", scheme)

        queue.answer(f"path {FIXTURES / 'people.csv'}")
        page.grid_button("Open File").click()
        page.wait_for_grid(lambda g: g["footer"] == ["3 rows", "Ready"], "the people table")
        page.park_pointer()
        webkit["table"] = capture(app, "table", scheme)

        queue.answer(f"path {FIXTURES / 'binary.csv'}")
        page.grid_button("Open File").click()
        page.wait_for_grid(
            lambda g: (g["banner"] or "").startswith("⚠️ Call Error: "), "the failure banner"
        )
        page.park_pointer()
        webkit["error"] = capture(app, "error", scheme)
    finally:
        app.close()

    chromium = HeadlessChromium(scheme, tmp_path / "chromium-profile")
    try:
        rendered = {
            state: chromium.render(captured["html"], ARTIFACTS / f"chromium-{state}-{scheme}.png")
            for state, captured in webkit.items()
        }
        assert chromium.driver.execute_script(
            "return matchMedia('(prefers-color-scheme: dark)').matches"
        ) == (scheme == "dark")
    finally:
        chromium.close()

    mismatches = []
    summary = {
        state: compare(state, webkit[state], rendered[state], mismatches) for state in webkit
    }
    (ARTIFACTS / f"look-comparison-{scheme}.json").write_text(
        json.dumps(summary, indent=2, ensure_ascii=False)
    )

    # Every state shows what it should, in both engines alike.
    assert (
        "failure banner" in webkit["error"]["boxes"]
        and "failure banner" not in webkit["table"]["boxes"]
    )
    assert {"row 0 height", "row 2 height", "export button"} <= set(webkit["table"]["boxes"]) | set(
        webkit["table"]["points"]
    )
    # The scheme reaches the page: light surfaces in light, dark ones in dark.
    for state, captured in webkit.items():
        for region in (
            "header",
            "grid toolbar",
            "grid body",
            "footer",
            "scripts heading",
            "script list",
        ):
            shade = luminance(captured["image"].getpixel(tuple(captured["points"][region])))
            assert (
                (shade > 200) if scheme == "light" else (shade < 60)
            ), f"{state}/{region} in {scheme}: {shade}"
    assert not mismatches, "the engines draw differently:\n" + "\n".join(mismatches)
