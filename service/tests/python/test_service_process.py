"""The service as a process: its help, its refusal of bad options, its printed lines, its stop."""

import json
import os
import signal
import stat
import subprocess

import pytest

from conftest import SERVICE_BINARY, RunningService


def test_help_lists_the_options_and_exits_cleanly():
    result = subprocess.run([SERVICE_BINARY, "--help"], capture_output=True, text=True, timeout=10)
    assert result.returncode == 0
    assert "--listen HOST:PORT" in result.stdout and "VELLORA_MODEL_URL" in result.stdout


def test_a_bad_option_is_refused_with_a_reason(tmp_path):
    result = subprocess.run(
        [SERVICE_BINARY, "--listen", "nowhere", "--data", str(tmp_path)],
        capture_output=True,
        text=True,
        timeout=10,
    )
    assert result.returncode == 2
    assert "--listen takes HOST:PORT" in result.stderr


def test_a_taken_port_is_reported(tmp_path):
    first = RunningService(tmp_path / "a")
    try:
        port = first.url.rsplit(":", 1)[1]
        result = subprocess.run(
            [SERVICE_BINARY, "--listen", "127.0.0.1:" + port, "--data", str(tmp_path / "b")],
            capture_output=True,
            text=True,
            timeout=10,
        )
        assert result.returncode == 1
        assert "cannot listen on 127.0.0.1:" + port in result.stderr
    finally:
        first.stop()


@pytest.mark.parametrize("stop_signal", [signal.SIGTERM, signal.SIGINT])
def test_signals_stop_it_cleanly_and_the_data_stays(tmp_path, stop_signal):
    running = RunningService(tmp_path)
    session = running.sign_in("kept@example.com", "poll_1")
    running.process.send_signal(stop_signal)
    assert running.process.wait(timeout=10) == 0
    assert "stopped" in running.process.stderr.read()

    again = RunningService(tmp_path)
    try:
        status, headers, _ = again.chat(session["license_key"], "count the rows")
        assert status == 200 and headers["x-daily-requests-used"] == "1"
    finally:
        assert again.stop() == 0


def test_nothing_secret_reaches_the_log(tmp_path):
    running = RunningService(tmp_path)
    session = running.sign_in("quiet@example.com", "poll_2")
    running.chat(session["license_key"], "count the rows")
    running.chat("f" * 64, "count the rows")
    running.stop()
    log = running.process.stderr.read()
    assert session["license_key"] not in log
    assert "poll_2" not in log
    status = json.dumps(session)
    assert "license_key" in status


def test_the_data_it_creates_is_private(tmp_path):
    running = RunningService(tmp_path / "fresh")
    running.sign_in("private@example.com", "poll_3")
    running.stop()
    assert stat.S_IMODE(os.stat(tmp_path / "fresh").st_mode) == 0o700
    for name in os.listdir(tmp_path / "fresh"):
        assert stat.S_IMODE(os.stat(tmp_path / "fresh" / name).st_mode) & 0o077 == 0, name
