"""The whole program on one machine: the real program against the real vellora-service. Sign in
through the link the service prints, opened as a browser would (the page, then its confirm form);
open a table with empty rows and ask the service's assistant to drop them; the grid loses them,
the reply carries the green badge and the header counts the request. The service then stops on
SIGTERM with a clean exit."""

import html.parser
import os
import pathlib
import re
import sqlite3
import sys
import urllib.parse
import urllib.request

from selenium.webdriver.common.by import By

from vellora_app import BUILD_DIR, VelloraApp
from vellora_page import DialogQueue, Page, ask, dialog, wait_for_bubbles, wait_for_dialog

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "service" / "tests" / "python"))
from running_service import RunningService  # noqa: E402 (found through the path set just above)

ORDERS = SOURCE_DIR / "service" / "tests" / "fixtures" / "orders.csv"
EMAIL = "journey@example.com"
# orders.csv in the grid: two rows hold nothing; one lacks only an amount, one only a quantity.
ORDER_ROWS = [
    ["1", "Ana", "Beijing", "120.5", "2"],
    ["2", "Bo", "Shanghai", "80", "1"],
    ["", "", "", "", ""],
    ["3", "Chen", "Beijing", "", "5"],
    ["2", "Bo", "Shanghai", "80", "1"],
    ["4", "Dee", "Shenzhen", "300", ""],
    ["", "", "", "", ""],
    ["5", "Eli", "Shanghai", "42", "3"],
]
WITHOUT_EMPTY_ROWS = [row for row in ORDER_ROWS if any(row)]
# The service's documented daily limit for a new ("starter") account.
STARTER_LIMIT = 50
SERVICE = pathlib.Path(os.environ.get("VELLORA_SERVICE_BINARY", BUILD_DIR / "vellora-service"))


class Forms(html.parser.HTMLParser):
    """The forms of a page, as a browser would submit them: method, action and named inputs."""

    def __init__(self, text):
        super().__init__()
        self.forms = []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form":
            self.forms.append(
                {
                    "method": (attrs.get("method") or "get").upper(),
                    "action": attrs.get("action", ""),
                    "fields": {},
                    "buttons": [],
                }
            )
        elif tag == "input" and self.forms and attrs.get("name"):
            self.forms[-1]["fields"][attrs["name"]] = attrs.get("value", "")
        elif tag == "button" and self.forms:
            self.forms[-1]["buttons"].append("")

    def handle_data(self, data):
        if self.forms and self.forms[-1]["buttons"] and not self.forms[-1]["buttons"][-1]:
            self.forms[-1]["buttons"][-1] = data.strip()


def fetch(url, form=None):
    data = urllib.parse.urlencode(form).encode() if form is not None else None
    with urllib.request.urlopen(urllib.request.Request(url, data=data), timeout=10) as response:
        return response.status, response.read().decode("utf-8")


def verified_attempts(data_dir, email):
    """How many of the address's sign-in attempts the service has marked verified, read from its
    store without writing to it."""
    with sqlite3.connect(f"file:{data_dir / 'service.sqlite3'}?mode=ro", uri=True) as store:
        return store.execute(
            "SELECT count(*) FROM sign_in_attempts WHERE email = ? AND verified_at IS NOT NULL",
            (email,),
        ).fetchone()[0]


def as_rgb(page, colour):
    """A CSS colour (Tailwind's are oklch) as the sRGB the screen gets, through a canvas pixel."""
    return page.driver.execute_script(
        """
        const context = document.createElement('canvas').getContext('2d');
        context.fillStyle = arguments[0];
        context.fillRect(0, 0, 1, 1);
        return Array.from(context.getImageData(0, 0, 1, 1).data.slice(0, 3));""",
        colour,
    )


def test_sign_in_through_the_printed_link_then_drop_the_empty_rows(tmp_path):
    data_dir = tmp_path / "service-data"
    service = RunningService(data_dir, binary=SERVICE)
    app = None
    try:
        dialogs = DialogQueue(tmp_path / "dialog-answers")
        app = VelloraApp(
            tmp_path / "home", extra_env={**dialogs.env(), "VELLORA_SERVICE_URL": service.url}
        )
        page = Page(app)
        driver = app.driver
        page.wait(
            lambda p: p.header_texts() == ["Project", "Untitled Analysis", "Guest"],
            "the signed-out header",
        )

        # Settings from the cog; the address; the link request.
        driver.find_element(By.CSS_SELECTOR, "button[title='Settings']").click()
        wait_for_dialog(page, lambda d: d["button"] == "Login with Magic Link", "the sign-in form")
        driver.find_element(By.CSS_SELECTOR, "input[type='email']").send_keys(EMAIL)
        driver.find_element(By.CSS_SELECTOR, "button.bg-blue-600").click()
        wait_for_dialog(
            page, lambda d: d["message"] == "Check your email...", "the wait for the link"
        )

        line = service.next_line(timeout=30)
        match = re.fullmatch(r"Sign-in link for (\S+): (http://\S+)", line)
        assert match and match.group(1) == EMAIL, line
        link = match.group(2)
        assert link.startswith(service.url + "/")

        # The browser opens the link: a page asking for confirmation, and nothing signed in yet.
        status, text = fetch(link)
        assert status == 200 and "Confirm sign-in" in text
        assert verified_attempts(data_dir, EMAIL) == 0
        assert dialog(page)["message"] == "Check your email..."
        forms = Forms(text).forms
        assert (
            len(forms) == 1
            and forms[0]["buttons"] == ["Confirm sign-in"]
            and forms[0]["method"] == "POST"
        )

        # The button submits its form.
        status, text = fetch(urllib.parse.urljoin(link, forms[0]["action"]), forms[0]["fields"])
        assert status == 200 and "Signed in — return to Vellora" in text
        assert verified_attempts(data_dir, EMAIL) == 1

        # The program's next poll finds the session: the dialog closes itself, the header fills in.
        page.wait(lambda p: dialog(p) is None, "the dialog to close itself", timeout=30)
        page.wait(
            lambda p: p.header_texts()[2:]
            == ["starter", f"0 / {STARTER_LIMIT}", str(STARTER_LIMIT)],
            "the tier and counters in the header",
        )

        # Open the orders with their empty rows.
        dialogs.answer(f"path {ORDERS}")
        page.grid_button("Open File").click()
        before = page.wait_for_grid(lambda g: g["rows"] == ORDER_ROWS, "the orders table")
        assert before["footer"] == ["8 rows", "Ready"]

        # Ask: the service's assistant answers with code, the program runs it on the table.
        ask(page, "drop the empty rows")
        user, reply = wait_for_bubbles(page, 2, "the reply")["bubbles"]
        assert (user["role"], user["content"]) == ("User", "drop the empty rows")
        assert reply["role"] == "AI" and "```python" in reply["content"], reply
        assert reply["badge"] == "Execution Succeeded" and reply["failure"] is None, reply
        red, green, blue = as_rgb(page, reply["badge_colour"])
        assert green > 1.5 * max(red, blue), (reply["badge_colour"], red, green, blue)
        after = page.wait_for_grid(
            lambda g: g["rows"] == WITHOUT_EMPTY_ROWS, "the table without its empty rows"
        )
        assert after["columns"] == before["columns"] and after["footer"] == ["6 rows", "Ready"]
        page.wait(
            lambda p: p.header_texts()[2:4] == ["starter", f"1 / {STARTER_LIMIT}"],
            "the used-requests counter to go up by one",
        )

        # Stopped as a service manager stops it.
        assert service.stop() == 0
    finally:
        if app is not None:
            app.close()
        service.stop()
