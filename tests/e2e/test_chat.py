"""The chat journey on the real program: signed in through the keyring, it asks a loopback stand-in
for the service, runs the code of the answer on the opened file and shows what came of it, the
header counters following the answer's headers; code that fails shows the red badge. Screenshots
of the conversation in the light and dark schemes land in the artefacts folder."""

import http.server
import json
import queue
import threading

import pytest
from selenium.webdriver.common.by import By

from vellora_app import VelloraApp
from vellora_page import (
    DialogQueue,
    Page,
    ask,
    chat,
    clear_keyring,
    screenshot_when_settled,
    store_credential,
    wait_for_bubbles,
    write_csv,
    write_settings,
)

LICENSE_KEY = "vk-e2e-7f3a"
SIGNED_OUT_FILE = {
    "license_key": "",
    "email": "analyst@example.com",
    "tier": "pro",
    "pool_remaining": 0,
    "daily_requests_used": 0,
    "daily_requests_limit": 5,
    "language": "en",
    "api_keys": {},
}
PROGRAM_ENV = {"light": {}, "dark": {"GTK_THEME": "Adwaita:dark"}}

COLUMNS = ["city", "sales"]
ROWS = [["Berlin", "10"], ["", ""], ["Paris", "7"], ["", ""], ["Rome", "12"]]
WITHOUT_EMPTY_ROWS = [["Berlin", "10"], ["Paris", "7"], ["Rome", "12"]]

DROP_ANSWER = (
    "Two rows hold no values; this removes them:\n"
    "```python\ndf = df.dropna(how='all')\n```\nThe other rows stay as they are."
)
FAILING_ANSWER = "This sorts by a column:\n```python\ndf = df.sort_values('revenue')\n```"


class StandInService:
    """The chat service on loopback: answers POST /chat from a queue and keeps what it was sent."""

    def __init__(self):
        self.answers = queue.Queue()
        self.received = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                service.received.append(
                    {"path": self.path, "headers": dict(self.headers), "body": body}
                )
                status, headers, payload = service.answers.get(timeout=30)
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def answer(self, text, used, limit, **extra):
        body = {"choices": [{"message": {"role": "assistant", "content": text}}], **extra}
        headers = {
            "Content-Type": "application/json; charset=utf-8",
            "X-Daily-Requests-Used": str(used),
            "X-Daily-Requests-Limit": str(limit),
        }
        self.answers.put((200, headers, json.dumps(body, ensure_ascii=False).encode("utf-8")))

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def service():
    stand_in = StandInService()
    yield stand_in
    stand_in.close()


@pytest.fixture
def signed_in():
    """The session credential in the test session's keyring, as a sign-in leaves it."""
    store_credential(LICENSE_KEY)
    yield
    clear_keyring()


@pytest.mark.parametrize("scheme", ["light", "dark"])
def test_ask_see_the_grid_change_then_a_failing_answer(tmp_path, service, signed_in, scheme):
    home = tmp_path / "home"
    write_settings(home, SIGNED_OUT_FILE)
    dialogs = DialogQueue(tmp_path / "dialog-answers")
    table = write_csv(tmp_path / "sales.csv", COLUMNS, ROWS)
    app = VelloraApp(
        home, extra_env={**dialogs.env(), **PROGRAM_ENV[scheme], "VELLORA_SERVICE_URL": service.url}
    )
    try:
        page = Page(app)
        page.wait(
            lambda p: p.header_texts()[2:] == ["pro", "0 / 5"],
            "the signed-in account in the header",
        )
        assert chat(page)["bubbles"] == [
            {
                "role": "AI",
                "content": "Vellora Greeting",
                "title": None,
                "summary": None,
                "badge": None,
                "badge_colour": None,
                "failure": None,
            }
        ]

        dialogs.answer(f"path {table}")
        page.grid_button("Open File").click()
        page.wait_for_grid(lambda g: g["rows"] == ROWS, "the table with its empty rows")

        # Ask: the answer's code drops the empty rows, the reply says it ran, the header counts.
        service.answer(
            DROP_ANSWER,
            used=3,
            limit=20,
            title_en="Empty rows removed",
            title_zh="已删除空行",
            summary_en="2 rows without values were dropped.",
            summary_zh="删除了 2 个空行。",
        )
        ask(page, "Please drop the empty rows")
        state = wait_for_bubbles(page, 2, "the reply to the first question")
        user, reply = state["bubbles"]
        assert (user["role"], user["content"], user["badge"]) == (
            "User",
            "Please drop the empty rows",
            None,
        )
        assert (reply["role"], reply["content"]) == ("AI", DROP_ANSWER)
        assert reply["title"] == "📌Empty rows removed"
        assert reply["summary"] == "2 rows without values were dropped."
        assert reply["badge"] == "Execution Succeeded" and reply["failure"] is None
        assert page.grid()["rows"] == WITHOUT_EMPTY_ROWS
        assert page.header_texts()[2:] == ["pro", "3 / 20"]
        assert state["field"] == "" and state["send_disabled"]

        request = service.received[0]
        assert request["path"] == "/chat"
        assert request["headers"]["Content-Type"] == "application/json"
        assert "Authorization" not in request["headers"]
        assert request["body"] == (
            b'{"license_key":"vk-e2e-7f3a","messages":[{"content":"Please drop the empty rows",'
            b'"role":"user"}]}'
        )

        # An answer whose code fails: the red badge with Python's error, the table as it was.
        service.answer(FAILING_ANSWER, used=4, limit=20, title_en="Sorted by revenue")
        ask(page, "Sort by revenue")
        state = wait_for_bubbles(page, 4, "the reply to the second question")
        failed = state["bubbles"][3]
        assert failed["badge"] == "Execution Failed"
        assert failed["failure"] == "Call Error: KeyError: 'revenue'"
        assert failed["title"] == "📌Sorted by revenue"
        assert failed["badge_colour"] != reply["badge_colour"]
        assert page.grid()["rows"] == WITHOUT_EMPTY_ROWS
        assert page.header_texts()[2:] == ["pro", "4 / 20"]

        # The panel never scrolls by itself; the user scrolls down to the newest reply.
        page.park_pointer()
        app.driver.execute_script(
            "const area = arguments[0]; area.scrollTop = area.scrollHeight;",
            page.driver.find_element(By.CSS_SELECTOR, "div.flex-1.overflow-y-auto.p-4"),
        )
        screenshot_when_settled(app, f"chat-conversation-{scheme}")
    finally:
        app.close()
