"""The service as a process under 300 slow connections from one loopback address: half a request
and then nothing, or a byte every two seconds, reopened as soon as the service closes them. Another
client (another loopback address) still gets /health and a sign-in poll answered, and the
service's memory stays bounded. Run with -s to see the figures."""

import http.client
import json
import socket
import threading
import time

from conftest import RunningService

ATTACKERS = 300
ATTACK_SECONDS = 25
# How long a well-behaved client may wait for an answer before the test fails; no figure below is
# asserted against a time.
ANSWER_BOUND_SECONDS = 10

HALF_REQUESTS = [
    b"GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ",
    b"POST /auth/poll-status HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
    b'Content-Length: 40\r\n\r\n{"poll_id":',
]


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class SlowClients:
    """Keeps ATTACKERS connections open from 127.0.0.1, each stalled or trickling."""

    def __init__(self, port):
        self.port = port
        self.stop = threading.Event()
        self.opened = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _open(self, index):
        connection = socket.socket()
        connection.settimeout(2)
        try:
            connection.connect(("127.0.0.1", self.port))
            connection.sendall(HALF_REQUESTS[index % 2])
        except OSError:
            connection.close()
            return None
        connection.setblocking(False)
        self.opened += 1
        return connection

    def _run(self):
        connections = [self._open(i) for i in range(ATTACKERS)]
        while not self.stop.is_set():
            for i, connection in enumerate(connections):
                alive = connection is not None
                if alive:
                    try:
                        # A third of them trickle a byte, the others only notice being closed.
                        if i % 3 == 0:
                            connection.send(b"a")
                        elif connection.recv(4096) == b"":
                            alive = False
                    except BlockingIOError:
                        pass
                    except OSError:
                        alive = False
                if not alive:
                    if connection is not None:
                        connection.close()
                    connections[i] = self._open(i)
            self.stop.wait(2)
        for connection in connections:
            if connection is not None:
                connection.close()


def timed_request(port, method, path, body=None):
    """(status, parsed body, seconds) of one request from 127.0.0.2."""
    started = time.monotonic()
    connection = http.client.HTTPConnection(
        "127.0.0.1", port, timeout=ANSWER_BOUND_SECONDS, source_address=("127.0.0.2", 0)
    )
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        connection.request(
            method, path, body=json.dumps(body) if body is not None else None, headers=headers
        )
        response = connection.getresponse()
        answer = json.loads(response.read())
        return response.status, answer, time.monotonic() - started
    finally:
        connection.close()


def test_slow_clients_leave_room_for_others(tmp_path):
    service = RunningService(tmp_path)
    port = int(service.url.rsplit(":", 1)[1])
    slow = None
    try:
        poll_id = "poll_27182818284590452353602874713526624977"
        status, _, _ = service.post(
            "/auth/request-link", {"email": "waiting@example.com", "poll_id": poll_id}
        )
        assert status == 200
        service.next_line()  # the printed link, left unopened: the sign-in stays pending
        memory_before = resident_kib(service.process.pid)

        slow = SlowClients(port)
        health_times, poll_times, memory = [], [], []
        deadline = time.monotonic() + ATTACK_SECONDS
        while time.monotonic() < deadline:
            time.sleep(1)
            status, answer, seconds = timed_request(port, "GET", "/health")
            assert (status, answer) == (200, {"status": "ok"})
            health_times.append(seconds)
            status, answer, seconds = timed_request(
                port, "POST", "/auth/poll-status", {"poll_id": poll_id}
            )
            assert (status, answer) == (200, {"status": "pending"})
            poll_times.append(seconds)
            memory.append(resident_kib(service.process.pid))

        assert slow.opened >= ATTACKERS
        # Bounded: the waiting connections cost the service little of its own memory.
        assert max(memory) < memory_before + 64 * 1024, (memory_before, max(memory))
        print(
            f"\n{slow.opened} slow connections opened in {ATTACK_SECONDS} s; "
            f"/health answered in {min(health_times) * 1000:.1f}-{max(health_times) * 1000:.1f} ms "
            f"(median {sorted(health_times)[len(health_times) // 2] * 1000:.1f} ms), "
            f"sign-in poll in {min(poll_times) * 1000:.1f}-{max(poll_times) * 1000:.1f} ms; "
            f"resident memory {memory_before} KiB before, at most {max(memory)} KiB during"
        )
    finally:
        if slow is not None:
            slow.stop.set()
            slow.thread.join(timeout=10)
        service.stop()
