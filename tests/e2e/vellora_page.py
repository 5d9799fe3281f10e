"""What a journey reads and does on the real program's page: the grid, the script library, the
layout's borders and header, the chat panel and the settings dialog, native dialogs answered through the X server, and the scripted
dialog answers of automation runs.

Every wait is on a condition the page or the X server shows; nothing sleeps for a fixed time
where a condition can be awaited."""

import json
import pathlib
import subprocess
import time

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from vellora_app import run, wait_for

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"

# The settings file a user who chose Chinese leaves behind.
SETTINGS_ZH = {
    "license_key": "",
    "email": "",
    "tier": "starter",
    "pool_remaining": 0,
    "daily_requests_used": 0,
    "daily_requests_limit": 5,
    "language": "zh",
    "api_keys": {},
}


# The keyring entries the program keeps its secrets in, in the test session's keyring.
KEYRING_ENTRIES = {
    entry: ["xdg:schema", "ai.vellora.Settings", "application", "Vellora-AI", "entry", entry]
    for entry in ("license_key", "api_keys")
}


def store_credential(license_key):
    """The session credential in the test session's keyring, as a sign-in leaves it."""
    subprocess.run(
        ["secret-tool", "store", "--label=Vellora-AI session credential"]
        + KEYRING_ENTRIES["license_key"],
        input=license_key,
        text=True,
        check=True,
    )


def stored_credential():
    """The credential the keyring holds, or None."""
    found = subprocess.run(
        ["secret-tool", "lookup"] + KEYRING_ENTRIES["license_key"], capture_output=True, text=True
    )
    return found.stdout if found.returncode == 0 and found.stdout else None


def clear_keyring():
    """Removes the program's entries: the keyring outlives each program run within a session."""
    for attributes in KEYRING_ENTRIES.values():
        subprocess.run(["secret-tool", "clear"] + attributes, check=False)


def screenshot_when_settled(app, name, moving_dots=2, timeout=20.0):
    """A screenshot once two shots in a row differ in no more than `moving_dots` 10 × 10 patches:
    the badges' pulsing dots never stop, so the page never holds quite still."""
    from PIL import Image, ImageChops

    previous = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        path = app.screenshot(name)
        image = Image.open(path).convert("L")
        if previous is not None:
            changed = ImageChops.difference(previous, image).point(lambda v: 255 if v > 24 else 0)
            if sum(changed.histogram()[255:]) <= moving_dots * 10 * 10:
                return path
        previous = image
    raise TimeoutError("the page kept changing")


def write_settings(home, settings):
    """Writes settings.json where the program looks for it when HOME is `home`."""
    folder = pathlib.Path(home) / ".config" / "Vellora-AI"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "settings.json").write_text(
        json.dumps(settings, indent=2, ensure_ascii=False), encoding="utf-8"
    )


def write_csv(path, columns, rows):
    lines = [",".join(columns)] + [",".join(row) for row in rows]
    pathlib.Path(path).write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


class DialogQueue:
    """Scripted answers for the program's native dialogs (automation runs only)."""

    def __init__(self, path):
        self.path = pathlib.Path(path)
        self.path.write_text("")

    def env(self):
        return {"VELLORA_TEST_DIALOG_QUEUE": str(self.path)}

    def answer(self, *lines):
        with self.path.open("a", encoding="utf-8") as queue:
            for line in lines:
                queue.write(line + "\n")

    def requests(self):
        log = pathlib.Path(str(self.path) + ".requests")
        return log.read_text(encoding="utf-8").splitlines() if log.exists() else []

    def wait_for_requests(self, count):
        return wait_for(
            lambda: len(self.requests()) >= count and self.requests(),
            what=f"{count} dialog requests",
        )

    def wait_until_taken(self):
        """Waits until the program has read every queued answer."""
        wait_for(
            lambda: self.path.read_text(encoding="utf-8") == "",
            what="the queued answers to be read",
        )


# Grid, library and layout, read straight from the DOM in one script call each.
_READ_GRID = """
const root = document.querySelector('div.flex-1.h-full.border-r > div');
const footer = root.lastElementChild;
const banner = root.querySelector('div.bg-red-50');
const table = root.querySelector('table');
const buttons = Array.from(root.querySelectorAll('button')).map(b => b.textContent);
return {
  columns: table ? Array.from(table.tHead.rows[0].cells).map(th => th.firstElementChild.firstChild.textContent) : null,
  indicators: table ? Array.from(table.tHead.rows[0].cells).map(th => {
      const mark = th.querySelector('span.text-blue-500'); return mark ? mark.textContent : ''; }) : null,
  rows: table ? Array.from(table.tBodies[0].rows).filter(tr => !tr.hasAttribute('aria-hidden'))
      .map(tr => Array.from(tr.cells).map(td => td.textContent)) : null,
  empty_state: (() => { const e = root.querySelector('div.h-full.flex.flex-col.items-center');
      return e ? Array.from(e.children).map(d => d.textContent) : null; })(),
  banner: banner ? banner.textContent : null,
  notice: (() => { const n = root.querySelector('div.bg-green-50, div.bg-blue-50'); return n ? n.textContent : null; })(),
  footer: Array.from(footer.children).map(span => span.textContent),
  buttons: buttons,
  title: root.firstElementChild.querySelector('span.flex').textContent,
  search_placeholder: root.querySelector('input').getAttribute('placeholder'),
};
"""

_READ_SCRIPTS = """
const cards = Array.from(document.querySelectorAll('div.flex-1.overflow-y-auto.p-2 > div'));
return cards.map(card => {
  const buttons = card.querySelectorAll('button');
  return {name: card.querySelector('div.font-semibold').textContent,
          run: buttons[0].textContent, run_disabled: buttons[0].disabled};
});
"""

_PANES = "return Array.from(document.querySelector('div.flex-1.flex.h-full.overflow-hidden.relative').children)"


# The banner over a file's first rows while the rest of it loads, in either language.
LOADING_BANNERS = ("⚠️ Loading...", "⚠️ 加载中...")


class Page:
    def __init__(self, app):
        self.app = app
        self.driver = app.driver

    # --- waiting --------------------------------------------------------------------------------

    def wait(self, condition, what, timeout=30):
        """Waits until `condition(page)` is truthy and returns its value."""

        def check(_driver):
            try:
                return condition(self)
            except StaleElementReferenceException:
                return False

        return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(
            check, f"waiting for {what}"
        )

    # --- data grid ------------------------------------------------------------------------------

    def grid(self):
        return self.driver.execute_script(_READ_GRID)

    def wait_for_grid(self, condition, what, timeout=60):
        """Waits for a grid meeting `condition`, past any file being loaded: its first rows, shown
        under the loading banner before the whole file is read, are not yet the table."""

        def check(page):
            grid = page.grid()
            if grid["banner"] in LOADING_BANNERS:
                return None
            return grid if condition(grid) else None

        return self.wait(check, what, timeout)

    def grid_button(self, text):
        return self.driver.find_element(
            By.XPATH,
            f"//div[contains(@class,'flex-col h-full bg-white')]//button[normalize-space()='{text}']",
        )

    def search_box(self):
        return self.driver.find_element(By.CSS_SELECTOR, "div.flex-1.max-w-sm > input")

    def type_search(self, text):
        self.search_box().send_keys(text)

    def clear_search(self):
        box = self.search_box()
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE)

    def header_cell(self, column):
        return self.driver.find_element(By.XPATH, f"//thead//th[div/text()[1]='{column}']")

    # --- script library -------------------------------------------------------------------------

    def scripts(self):
        return self.driver.execute_script(_READ_SCRIPTS)

    def script_names(self):
        return [script["name"] for script in self.scripts()]

    def script_card(self, name):
        return self.driver.find_element(
            By.XPATH, f"//div[contains(@class,'overflow-y-auto p-2')]/div[.//div[text()='{name}']]"
        )

    def run_script(self, name):
        self.script_card(name).find_elements(By.TAG_NAME, "button")[0].click()

    def delete_script(self, name):
        # The last button: while a script runs, the stop control stands between run and delete.
        self.script_card(name).find_elements(By.TAG_NAME, "button")[-1].click()

    def wait_until_no_script_runs(self):
        return self.wait(
            lambda page: all(not s["run_disabled"] for s in page.scripts()) and page.scripts(),
            "the script runs to finish",
        )

    # --- layout ---------------------------------------------------------------------------------

    def panes(self):
        """The body's five children: grid pane, handle, script pane, handle, chat pane."""
        return self.driver.execute_script(_PANES)

    def chat_pane(self):
        return self.panes()[4]

    def library(self):
        return self.driver.execute_script("return arguments[0].firstElementChild", self.panes()[2])

    def border_handles(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "div.w-1.h-full.cursor-col-resize")

    def header(self):
        return self.driver.find_element(By.CSS_SELECTOR, "div.relative.h-10")

    def header_texts(self):
        """The caption's two texts, then the texts of the account badges."""
        return self.driver.execute_script(
            """
            const header = document.querySelector('div.relative.h-10');
            const caption = Array.from(header.children[1].children).map(span => span.textContent);
            return caption.concat(Array.from(header.children[2].firstElementChild.children).map(b => b.textContent));"""
        )

    def outer_class(self):
        return self.driver.execute_script(
            "return document.body.children[1].firstElementChild.className"
        )

    def rect(self, element):
        return self.driver.execute_script(
            "return arguments[0].getBoundingClientRect().toJSON()", element
        )

    def hovered(self, element):
        return self.driver.execute_script("return arguments[0].matches(':hover')", element)

    # --- real pointer input ---------------------------------------------------------------------

    def screen_point(self, element, fx=0.5, fy=0.5):
        """The screen position at the fractions (fx, fy) of `element`'s box."""
        x, y, _, _ = self.app.window_geometry()
        box = self.rect(element)
        return int(x + box["x"] + box["width"] * fx), int(y + box["y"] + box["height"] * fy)

    def press_on(self, element, fx=0.5, fy=0.5):
        """Moves the real pointer onto `element` and, once the page knows it is there, presses."""
        px, py = self.screen_point(element, fx, fy)
        run("xdotool", "mousemove", str(px), str(py))
        self.wait(lambda page: page.hovered(element), "the pointer to be over the element")
        run("xdotool", "mousedown", "1")
        return px, py

    def park_pointer(self):
        """Takes both pointers, the X server's and WebDriver's own, off anything with a hover look:
        the X pointer to the screen's corner outside the window, WebDriver's to the empty chat pane.
        """
        run("xdotool", "mousemove", "0", "0")
        # WebDriver skips a move to where it believes its pointer already is, and a click on an
        # element does not always tell it where the pointer went: two different points always move.
        chat = self.chat_pane()
        ActionChains(self.driver).move_to_element_with_offset(chat, 10, 10).move_to_element(
            chat
        ).perform()
        self.wait(
            lambda page: not page.driver.execute_script(
                "return document.querySelectorAll('button:hover').length"
            ),
            "no button to look hovered",
        )


# --- native dialogs through the X server ---------------------------------------------------------


def visible_windows():
    """The program's mapped windows. A window that closes during the search makes xdotool fail
    with BadWindow; the search is then made again."""
    while True:
        result = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--class", "vellora"],
            capture_output=True,
            text=True,
        )
        if "BadWindow" not in result.stderr:
            return result.stdout.split()


def is_popup(window):
    """Popups (an entry's completion list, menus, tooltips) bypass the window manager."""
    result = subprocess.run(["xwininfo", "-stats", "-id", window], capture_output=True, text=True)
    return result.returncode != 0 or "Override Redirect State: yes" in result.stdout


def wait_for_new_window(known, timeout=40.0):
    """The id of a visible program window, not a popup, that is not in `known`."""
    return wait_for(
        lambda: [w for w in visible_windows() if w not in known and not is_popup(w)],
        timeout=timeout,
        what="a dialog window",
    )[0]


def wait_until_gone(window, timeout=10.0):
    deadline = time.monotonic() + timeout
    while window in visible_windows():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def activate(window):
    """Gives `window` the keyboard; False when it has closed meanwhile."""
    for command in (["windowactivate", "--sync"], ["windowfocus", "--sync"]):
        if subprocess.run(["xdotool", *command, window], capture_output=True).returncode != 0:
            return window in visible_windows() and activate(window)
    return True


def press_until_gone(window, key, patience=6.0):
    """Presses `key` until `window` closes. The file chooser's location entry may swallow the
    first Return while its completion list settles; a closed dialog is the only proof of an answer.
    """
    for _ in range(10):
        if not activate(window):
            return
        run("xdotool", "key", "--clearmodifiers", key)
        if wait_until_gone(window, timeout=patience):
            return
    raise TimeoutError(f"dialog {window} did not close on {key}")


def answer_open_dialog(known, path):
    """Answers the real GTK open dialog by typing `path` into its location entry."""
    dialog = wait_for_new_window(known)
    activate(dialog)
    run("xdotool", "key", "--clearmodifiers", "ctrl+l")
    run("xdotool", "type", "--delay", "15", str(path))
    press_until_gone(dialog, "Return")


def answer_save_dialog(known, path, replace=False):
    """Answers the real GTK save dialog: the proposed name is replaced by the whole `path`. With
    `replace`, the dialog's own question about an existing file is answered with Replace."""
    dialog = wait_for_new_window(known)
    activate(dialog)
    run("xdotool", "key", "--clearmodifiers", "ctrl+a")
    run("xdotool", "type", "--delay", "15", str(path))
    if not replace:
        press_until_gone(dialog, "Return")
        return
    # Return may first close the entry's completion list; the question shows once it is taken.
    question = None
    for _ in range(10):
        activate(dialog)
        run("xdotool", "key", "--clearmodifiers", "Return")
        try:
            question = wait_for_new_window(known + [dialog], timeout=5.0)
            break
        except TimeoutError:
            continue
    if question is None:
        raise TimeoutError("the save dialog did not ask before replacing the file")
    press_until_gone(question, "alt+r")
    if not wait_until_gone(dialog):
        raise TimeoutError("the save dialog stayed open after Replace")


def answer_question(known, key):
    """Answers the real Yes/No box with its mnemonic (alt+y or alt+n); returns its title."""
    box = wait_for_new_window(known)
    title = run("xdotool", "getwindowname", box).strip()
    press_until_gone(box, key)
    return title


# --- chat panel ----------------------------------------------------------------------------------

_READ_CHAT = """
const pane = document.querySelector('div.flex.flex-col.h-full.bg-white.dark\\\\:bg-slate-800');
const area = pane.children[1];
const field = pane.querySelector('input');
const text = (node, selector) => { const found = node.querySelector(selector); return found ? found.textContent : null; };
return {
  header: pane.firstElementChild.textContent,
  field: field.value,
  send_disabled: pane.querySelector('button').disabled,
  bubbles: Array.from(area.children).map(outer => ({
    role: outer.lastElementChild.textContent,
    content: outer.firstElementChild.firstElementChild.textContent,
    title: text(outer, 'div.text-sm.font-bold'),
    summary: text(outer, 'div.text-xs.italic'),
    badge: text(outer, 'div.rounded-lg'),
    badge_colour: (() => { const b = outer.querySelector('div.rounded-lg');
        return b ? getComputedStyle(b).color : null; })(),
    failure: text(outer, 'div.font-mono'),
  })),
};
"""


def chat(page):
    return page.driver.execute_script(_READ_CHAT)


def wait_for_bubbles(page, count, what):
    return page.wait(
        lambda p: (
            lambda c: c if len(c["bubbles"]) == count and "Thinking..." not in c["header"] else None
        )(chat(p)),
        what,
        timeout=60,
    )


def ask(page, text):
    field = page.driver.find_element(By.CSS_SELECTOR, "input[placeholder='Type a message...']")
    field.send_keys(text)
    field.send_keys(Keys.ENTER)


# --- settings dialog -----------------------------------------------------------------------------

_READ_DIALOG = """
const overlay = document.querySelector('div.fixed.inset-0');
if (!overlay) return null;
const button = overlay.querySelector('button.bg-blue-600');
const message = overlay.querySelector('div.mt-2.text-xs');
const avatar = overlay.querySelector('div.w-10.h-10');
return {
  title: overlay.querySelector('h2').textContent,
  labels: Array.from(overlay.querySelectorAll('label')).map(l => l.textContent),
  button: button ? button.textContent : null,
  button_disabled: button ? button.disabled : null,
  message: message ? message.textContent : null,
  spinner: overlay.querySelector('span.animate-spin') !== null,
  avatar: avatar ? avatar.textContent : null,
  account: avatar ? Array.from(avatar.nextElementSibling.children).map(p => p.textContent) : null,
  logout: Array.from(overlay.querySelectorAll('button')).map(b => b.textContent).find(t => t === 'Logout' || t === '退出登录') || null,
  footer: overlay.lastElementChild ? overlay.firstElementChild.lastElementChild.textContent : null,
  language: overlay.querySelector('select').value,
};
"""


def dialog(page):
    return page.driver.execute_script(_READ_DIALOG)


def wait_for_dialog(page, condition, what, timeout=30):
    def check(p):
        state = dialog(p)
        return state if state is not None and condition(state) else None

    return page.wait(check, what, timeout)
