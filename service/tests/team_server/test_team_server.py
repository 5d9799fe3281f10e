"""Two instances on one PostgreSQL behind nginx: a sign-in across instances, many clients on one
daily limit through both, and an instance killed under load."""

import os
import signal
import subprocess
import threading
import time

import pytest

from team_server import SERVICE_BINARY, ScratchDatabase, TeamServer, wait_for

DAILY_LIMIT = 100


@pytest.fixture(scope="module")
def team():
    server = TeamServer(daily_limit=DAILY_LIMIT)
    yield server
    server.stop()


def chat(endpoint, license_key, text="describe the table"):
    return endpoint.post(
        "/chat", {"license_key": license_key, "messages": [{"role": "user", "content": text}]}
    )


def test_sign_in_requested_on_one_instance_is_confirmed_on_the_other_and_polled_through_either(
    team,
):
    first, second, front = team.instance(1), team.instance(2), team.through_nginx()
    email, poll_id = "across@example.com", "poll_31337"
    assert first.post("/auth/request-link", {"email": email, "poll_id": poll_id}).status == 200
    link = team.link_for(email)
    # The link points at the balancer, whichever instance made it.
    assert link.startswith(team.public_url + "/auth/link?token=")
    token = link.split("token=", 1)[1]

    for endpoint in (first, second, front):
        assert endpoint.post("/auth/poll-status", {"poll_id": poll_id}).json() == {
            "status": "pending"
        }
    # The link as the browser opens it: through nginx, over TLS.
    assert front.request("GET", "/auth/link?token=" + token).status == 200
    assert (
        second.post(
            "/auth/link", f"token={token}", content_type="application/x-www-form-urlencoded"
        ).status
        == 200
    )
    assert (
        first.post(
            "/auth/link", f"token={token}", content_type="application/x-www-form-urlencoded"
        ).status
        == 410
    )

    taken = front.post("/auth/poll-status", {"poll_id": poll_id}).json()
    assert taken["status"] == "verified"
    assert taken["session"]["email"] == email
    for endpoint in (first, second):
        assert endpoint.post("/auth/poll-status", {"poll_id": poll_id}).json() == {
            "status": "expired"
        }

    key = taken["session"]["license_key"]
    for endpoint in (first, second, front):
        answer = chat(endpoint, key)
        assert answer.status == 200, answer.body
    assert (
        team.database.query(
            "SELECT used FROM daily_usage JOIN accounts ON accounts.id = account_id WHERE email = 'across@example.com'"
        )
        == "3"
    )


@pytest.mark.parametrize(
    "endpoint_of, host, expected",
    [
        ("nginx", None, 200),
        ("nginx", "elsewhere.example.com", 421),
        ("instance", "elsewhere.example.com", 421),
        ("instance", "127.0.0.1", 200),
        ("instance", f"localhost:1234", 200),
    ],
)
def test_requests_for_a_host_the_service_does_not_serve_are_refused(
    team, endpoint_of, host, expected
):
    endpoint = team.through_nginx() if endpoint_of == "nginx" else team.instance(1)
    assert endpoint.request("GET", "/health", host=host).status == expected


def test_thirty_two_clients_through_both_instances_end_exactly_at_the_limit(team):
    key = team.sign_in("busy@example.com", "poll_777")
    front = team.through_nginx()
    already = DAILY_LIMIT - 20
    for _ in range(already):
        assert chat(front, key).status == 200

    clients, tries_each = 32, 3
    seen = [[] for _ in range(clients)]
    failures = []
    start = threading.Barrier(clients)

    def client(index):
        # Half the clients go through nginx, half straight to the instances, alternating.
        endpoints = [team.through_nginx(), team.instance(1 + index % 2)]
        start.wait()
        for attempt in range(tries_each):
            answer = chat(endpoints[(index + attempt) % 2], key)
            seen[index].append(answer)
            if answer.status not in (200, 429):
                failures.append(f"{answer.status} {answer.body}")

    threads = [threading.Thread(target=client, args=(index,)) for index in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)
    assert failures == []

    counted = []
    for answers in seen:
        mine = [answer.counters()[0] for answer in answers if answer.status == 200]
        assert mine == sorted(mine), "a client's counters went backwards"
        counted += mine
        for answer in answers:
            if answer.status == 429:
                assert answer.counters() == (DAILY_LIMIT, DAILY_LIMIT)
    # Every count past those already made was handed out exactly once.
    assert sorted(counted) == list(range(already + 1, DAILY_LIMIT + 1))
    assert chat(front, key).status == 429
    assert team.database.query(
        "SELECT used FROM daily_usage JOIN accounts ON accounts.id = account_id WHERE email = 'busy@example.com'"
    ) == str(DAILY_LIMIT)


def test_one_instance_killed_under_load_leaves_the_other_answering_and_loses_no_count(team):
    key = team.sign_in("steady@example.com", "poll_888")
    clients = 8
    stop = threading.Event()
    successes = [0] * clients
    failed = [0] * clients
    last_counters = [0] * clients
    backwards = []
    errors = []
    # The clients share what is left of the day's limit after the ten chats asked at the end, so
    # however fast the chats are answered, those ten are never refused for the limit.
    budget = [DAILY_LIMIT - 10]
    budget_lock = threading.Lock()

    def take_one_chat():
        with budget_lock:
            if budget[0] == 0:
                return False
            budget[0] -= 1
            return True

    def client(index):
        try:
            keep_asking(index)
        except Exception as error:  # reported by the test's thread, below
            errors.append(repr(error))

    def keep_asking(index):
        front = team.through_nginx()
        while not stop.is_set() and take_one_chat():
            try:
                answer = chat(front, key)
            except OSError:
                failed[index] += 1
                continue
            if answer.status == 200:
                used = answer.counters()[0]
                if used <= last_counters[index]:
                    backwards.append((last_counters[index], used))
                last_counters[index] = used
                successes[index] += 1
            else:
                # A chat under way on the instance as it died: nginx answers 502 and does not send
                # it again (it may have been counted).
                if answer.status != 502:
                    raise AssertionError(f"{answer.status} {answer.body}")
                failed[index] += 1
            time.sleep(0.01)

    threads = [threading.Thread(target=client, args=(index,)) for index in range(clients)]
    for thread in threads:
        thread.start()
    try:
        wait_for(
            lambda: errors or sum(successes) >= 20, "20 chats answered before the kill", timeout=60
        )
        os.kill(team.instance_pid(1), signal.SIGKILL)
        killed_at = sum(successes)
        wait_for(
            lambda: errors or sum(successes) >= killed_at + 30,
            "30 chats answered after the kill",
            timeout=60,
        )
    finally:
        stop.set()
        for thread in threads:
            thread.join(timeout=60)

    assert errors == []
    assert backwards == []
    # The killed instance is no longer asked: every chat from here on is answered.
    front = team.through_nginx()
    for _ in range(10):
        assert chat(front, key).status == 200
    answered = sum(successes) + 10
    used = int(
        team.database.query(
            "SELECT used FROM daily_usage JOIN accounts ON accounts.id = account_id WHERE email = 'steady@example.com'"
        )
    )
    # Every answered chat stayed counted; a chat cut off by the kill may be counted too.
    assert answered <= used <= answered + sum(failed)
    assert used <= DAILY_LIMIT


@pytest.mark.parametrize(
    "case, expected",
    [
        ("wrong password", "refused the credentials"),
        ("no server", "cannot reach the database server"),
        ("newer schema", "newer than the"),
    ],
)
def test_start_up_refusals_name_the_problem_and_never_the_password(tmp_path, case, expected):
    database = ScratchDatabase()
    try:
        password = database.url.split(":", 2)[2].split("@", 1)[0]
        url = database.url
        if case == "wrong password":
            url = url.replace(password, "not-" + password)
        elif case == "no server":
            url = url.replace(database.socket_folder, str(tmp_path))
        else:
            database.query("CREATE TABLE vellora_schema(version INTEGER NOT NULL)")
            database.query("INSERT INTO vellora_schema VALUES (999)")
        ended = subprocess.run(
            [SERVICE_BINARY, "--listen", "127.0.0.1:0", "--data", str(tmp_path), "--database", url],
            capture_output=True,
            text=True,
            timeout=60,
        )
        assert ended.returncode == 1
        assert expected in ended.stderr
        assert password not in ended.stderr + ended.stdout
    finally:
        database.drop()
