"""The real program's window and page, as a user meets them."""

import time

from PIL import Image, ImageChops, ImageStat
from selenium.webdriver.common.by import By

from vellora_app import run


def test_window_title_and_size(vellora):
    assert run("xdotool", "getwindowname", vellora.window_id()).strip() == "Vellora-AI"
    _, _, width, height = vellora.window_geometry()
    assert (width, height) == (1200, 800)


def test_page_holds_the_stylesheet_and_the_root_container(vellora):
    driver = vellora.driver
    style = driver.find_element(By.CSS_SELECTOR, "body > style")
    css = driver.execute_script("return arguments[0].textContent", style)
    assert css.startswith("/*! tailwindcss v4.1")
    assert ".tier-badge-gradient" in css
    assert "prefers-color-scheme:dark" in css.replace(" ", "")
    # The root container follows the stylesheet, has no class, and holds the main layout.
    children = driver.execute_script(
        "return Array.from(document.body.children).map(e => [e.tagName, e.getAttribute('class')])"
    )
    assert children == [["STYLE", None], ["DIV", None]]


def test_right_click_opens_no_menu(vellora):
    driver = vellora.driver
    # The page's own guard cancels the event...
    prevented = driver.execute_script(
        "return !document.body.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}))"
    )
    assert prevented
    # ...and a real right-click shows nothing new on the screen.
    x, y, width, height = vellora.window_geometry()
    run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2))
    # Only this window's area counts: a menu would open at the pointer, inside it.
    area = (x, y, x + width, y + height)
    before = vellora.wait_until_still().crop(area)
    run("xdotool", "click", "3")
    time.sleep(0.5)
    after = vellora.wait_until_still().crop(area)
    difference = ImageChops.difference(before, after)
    changed = sum(1 for pixel in difference.getdata() if pixel != (0, 0, 0))
    assert changed < 200, f"{changed} pixels changed after a right-click: a menu opened"


def test_screenshot_is_not_blank(vellora):
    path = vellora.screenshot("window-empty-light")
    image = Image.open(path).convert("RGB")
    assert image.size[0] >= 1200 and image.size[1] >= 800
    # A page with nothing painted is one flat colour.
    extrema = image.getextrema()
    stddev = ImageStat.Stat(image).stddev
    assert any(low != high for low, high in extrema), "the screenshot is one flat colour"
    assert max(stddev) > 0


def test_layout_sizes(vellora):
    """The header is 40 px high; the script pane starts 200 px wide and the chat pane 350 px."""
    sizes = vellora.driver.execute_script(
        """
        const header = document.querySelector('div.relative.h-10');
        const body = document.querySelector('div.flex-1.flex.h-full.overflow-hidden.relative');
        const panes = Array.from(body.children);
        const box = (element) => element.getBoundingClientRect();
        return {
            header: box(header).height,
            script: box(panes[2]).width,
            chat: box(panes[4]).width,
            grid: box(panes[0]).width,
            window: window.innerWidth,
        };
    """
    )
    assert sizes["header"] == 40
    assert sizes["script"] == 200
    assert sizes["chat"] == 350
    assert sizes["window"] == 1200
    # The grid takes what is left beside the two panes and the two 4-pixel handles.
    assert 1200 - 200 - 350 - 8 <= sizes["grid"] <= 1200 - 200 - 350
