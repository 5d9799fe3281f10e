"""The built vellora-service as its own process, on a free loopback port with a given data folder,
and the sign-in through the link it prints, as a person at the terminal would make it. Shared by
the service's own tests and the program's end-to-end journeys."""

import json
import os
import queue
import re
import signal
import subprocess
import threading
import urllib.error
import urllib.parse
import urllib.request

SOURCE_DIR = os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)
SERVICE_BINARY = os.environ.get(
    "VELLORA_SERVICE_BINARY", os.path.join(SOURCE_DIR, "build", "vellora-service")
)


class RunningService:
    def __init__(self, data_dir, *extra, binary=SERVICE_BINARY):
        self.process = subprocess.Popen(
            [str(binary), "--listen", "127.0.0.1:0", "--data", str(data_dir), *extra],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        try:
            first = self.next_line()
            match = re.fullmatch(r"vellora-service listening on (http://127\.0\.0\.1:\d+)", first)
            assert match, first
        except BaseException:
            # A service that never said where it listens is no one's to stop later.
            self.stop()
            raise
        self.url = match.group(1)

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, timeout=10):
        return self.lines.get(timeout=timeout)

    def post(self, path, body, content_type="application/json"):
        data = json.dumps(body).encode() if content_type == "application/json" else body.encode()
        request = urllib.request.Request(
            self.url + path, data=data, method="POST", headers={"Content-Type": content_type}
        )
        try:
            with urllib.request.urlopen(request, timeout=30) as response:
                return response.status, dict(response.headers), response.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, dict(error.headers), error.read().decode()

    def sign_in(self, email, poll_id):
        status, _, body = self.post("/auth/request-link", {"email": email, "poll_id": poll_id})
        assert (status, json.loads(body)) == (200, {"message": "Sent"})
        line = self.next_line()
        match = re.fullmatch(r"Sign-in link for (\S+): (http://\S+)", line)
        assert match and match.group(1) == email, line
        link = match.group(2)
        with urllib.request.urlopen(link, timeout=10) as page:
            assert "Confirm sign-in" in page.read().decode()
        token = urllib.parse.parse_qs(urllib.parse.urlparse(link).query)["token"][0]
        status, _, page = self.post(
            "/auth/link", "token=" + token, "application/x-www-form-urlencoded"
        )
        assert status == 200 and "Signed in — return to Vellora" in page
        status, _, body = self.post("/auth/poll-status", {"poll_id": poll_id})
        answer = json.loads(body)
        assert answer["status"] == "verified", answer
        return answer["session"]

    def chat(self, license_key, message, table=None):
        body = {"license_key": license_key, "messages": [{"role": "user", "content": message}]}
        if table is not None:
            body["table"] = table
        return self.post("/chat", body)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=10)
        finally:
            if self.process.poll() is None:
                self.process.kill()
