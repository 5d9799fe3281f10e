"""Hostile input on the real program: a 10,000-column file shows a bounded preview and the program
stays responsive; an endless script is stopped from the library and the data stays as it was."""

import http.server
import json
import os
import pathlib
import threading
import time

import pytest

from vellora_app import ARTIFACTS, VelloraApp
from vellora_page import (
    DialogQueue,
    Page,
    ask,
    chat,
    store_credential,
    wait_for_bubbles,
    write_csv,
    write_settings,
)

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


class FloodingService:
    """A chat service on loopback that answers each POST /chat with a well-formed answer of
    `sizes` bytes in turn, its content one long text, streamed without a length (the body ends when
    the connection closes), with counter headers the program must ignore for a refused answer."""

    def __init__(self, sizes):
        self.sizes = list(sizes)
        self.sent = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                size = service.sizes.pop(0)
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("X-Daily-Requests-Used", "9")
                self.send_header("X-Daily-Requests-Limit", "99")
                self.end_headers()
                opening = b'{"choices":[{"message":{"role":"assistant","content":"'
                closing = b'"}}]}'
                line = b"All work and no play. " * 40 + b"\\n"
                sent = 0
                try:
                    self.wfile.write(opening)
                    sent = len(opening)
                    while sent + len(line) <= size - len(closing):
                        self.wfile.write(line)
                        sent += len(line)
                    padding = b" " * (size - len(closing) - sent)
                    self.wfile.write(padding)
                    sent += len(padding)
                    self.wfile.write(closing)
                    sent += len(closing)
                except OSError:
                    pass  # the program stopped reading
                service.sent.append(sent)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SilentService:
    """A chat service on loopback that takes each request and never answers it."""

    def __init__(self):
        self.requests = 0
        self.closing = threading.Event()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                service.requests += 1
                service.closing.wait(120)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.closing.set()
        self.server.shutdown()
        self.server.server_close()


SIGNED_IN_FILE = {
    "license_key": "",
    "email": "analyst@example.com",
    "tier": "pro",
    "pool_remaining": 0,
    "daily_requests_used": 1,
    "daily_requests_limit": 5,
    "language": "en",
    "api_keys": {},
}


def test_a_request_the_service_never_answers_is_cancelled(tmp_path, queue):
    store_credential("vk-e2e-silent")
    write_settings(tmp_path / "home", SIGNED_IN_FILE)
    service = SilentService()
    app = VelloraApp(tmp_path / "home", extra_env={"VELLORA_SERVICE_URL": service.url})
    try:
        page = Page(app)
        page.wait(lambda p: p.header_texts()[2:] == ["pro", "1 / 5"], "the signed-in header")
        ask(page, "Are you there?")
        page.wait(lambda p: "Thinking..." in chat(p)["header"], "the waiting indicator")
        cancel = page.driver.find_element(
            "xpath", "//div[contains(@class,'bg-white dark:bg-slate-800')]//button[.='Cancel']"
        )
        page.park_pointer()
        app.screenshot("chat-waiting-with-cancel")

        cancel.click()
        state = page.wait(
            lambda p: (lambda c: c if "Thinking..." not in c["header"] else None)(chat(p)),
            "the waiting indicator to go",
        )
        assert [b["content"] for b in state["bubbles"]] == ["Are you there?"]
        assert state["field"] == ""
        assert page.header_texts()[2:] == ["pro", "1 / 5"]
        assert service.requests == 1

        # The field sends again; this request waits in turn.
        ask(page, "Hello?")
        page.wait(lambda p: "Thinking..." in chat(p)["header"], "the second request to wait")
        page.wait(lambda p: service.requests == 2, "the second request to arrive")
    finally:
        app.close()
        service.close()


def test_a_flood_of_an_answer_ends_in_a_clear_bubble_and_the_grid_still_answers(tmp_path, queue):
    store_credential("vk-e2e-flood")
    write_settings(tmp_path / "home", SIGNED_IN_FILE)
    people = write_csv(tmp_path / "people.csv", PEOPLE_COLUMNS, PEOPLE)
    # A long reply within the limit, then 50 MB.
    service = FloodingService([3 * 1024 * 1024, 50 * 1024 * 1024])
    app = VelloraApp(
        tmp_path / "home", extra_env={**queue.env(), "VELLORA_SERVICE_URL": service.url}
    )
    try:
        page = Page(app)
        page.wait(lambda p: p.header_texts()[2:] == ["pro", "1 / 5"], "the signed-in header")
        queue.answer(f"path {people}")
        page.grid_button("Open File").click()
        page.wait_for_grid(lambda g: g["rows"] == PEOPLE, "the people table")

        # 3 MB of reply: the bubble shows its start and a control for more.
        ask(page, "Tell me everything")
        long_reply = wait_for_bubbles(page, 2, "the long reply")["bubbles"][1]["content"]
        assert long_reply.startswith("All work and no play.")
        assert long_reply.endswith("…Show more") and len(long_reply.encode()) < 20_000
        assert page.header_texts()[2:] == ["pro", "9 / 99"]
        page.park_pointer()
        app.driver.execute_script(
            "const area = arguments[0]; area.scrollTop = area.scrollHeight;",
            page.driver.find_element("css selector", "div.flex-1.overflow-y-auto.p-4"),
        )
        app.screenshot("chat-long-reply-show-more")

        # 50 MB: refused at the size limit, the counters as they were.
        asked = time.monotonic()
        ask(page, "And once more, at length")
        state = wait_for_bubbles(page, 4, "the refused answer")
        settled_after = time.monotonic() - asked
        assert state["bubbles"][3]["content"] == "Network Error: the answer is larger than 4 MiB"
        assert page.header_texts()[2:] == ["pro", "9 / 99"]
        assert service.sent[1] < 50 * 1024 * 1024, "the program stopped reading"

        # The page still answers a grid search at once.
        searched = time.monotonic()
        page.type_search("Chen")
        page.wait_for_grid(lambda g: g["rows"] == [["3", "Chen"]], "the search after the flood")
        search_after = time.monotonic() - searched

        web = [
            pid
            for pid, name in processes_below(app.driver_process.pid)
            if name.startswith("WebKitWebProces")
        ]
        peak_mb = max(memory_kb(pid, "VmHWM") for pid in web) // 1024
        figures = (
            f"50 MB chat answer: bubble settled {settled_after:.1f} s after Enter, "
            f"{service.sent[1] / 1024 / 1024:.1f} MB sent before the program stopped reading; "
            f"grid search answered {search_after:.2f} s later; web process peak {peak_mb} MB\n"
        )
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        (ARTIFACTS / "flooding-answer.txt").write_text(figures)
        print(figures)
    finally:
        app.close()
        service.close()
