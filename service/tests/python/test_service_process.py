"""The service as a process: its help, its refusal of bad options, its printed lines, its stop."""

import json
import subprocess

from conftest import SERVICE_BINARY, RunningService


def test_help_lists_the_options_and_exits_cleanly():
    result = subprocess.run([SERVICE_BINARY, "--help"], capture_output=True, text=True, timeout=10)
    assert result.returncode == 0
    assert "--listen HOST:PORT" in result.stdout and "VELLORA_MODEL_URL" in result.stdout


def test_a_bad_option_is_refused_with_a_reason(tmp_path):
    result = subprocess.run([SERVICE_BINARY, "--listen", "nowhere", "--data", str(tmp_path)],
                            capture_output=True, text=True, timeout=10)
    assert result.returncode == 2
    assert "--listen takes HOST:PORT" in result.stderr


def test_a_taken_port_is_reported(tmp_path):
    first = RunningService(tmp_path / "a")
    try:
        port = first.url.rsplit(":", 1)[1]
        result = subprocess.run([SERVICE_BINARY, "--listen", "127.0.0.1:" + port, "--data", str(tmp_path / "b")],
                                capture_output=True, text=True, timeout=10)
        assert result.returncode == 1
        assert "cannot listen on 127.0.0.1:" + port in result.stderr
    finally:
        first.stop()


def test_signals_stop_it_cleanly_and_the_data_stays(tmp_path):
    running = RunningService(tmp_path)
    session = running.sign_in("kept@example.com", "poll_1")
    assert running.stop() == 0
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
