"""A file larger than the threshold, opened on the real program: it opens on a Dask cluster that the
program starts on this computer, its first rows appear, the footer says where it is computed, and
the chat's answers about it are pandas' numbers. Leaving the program stops that cluster."""

import os
import time

import numpy as np
import pandas as pd
import pytest

from test_answers import (
    SETTINGS,
    ask_and_wait,
    bar_heights,
    service,
    signed_in,
    svg_of,
)  # noqa: F401
from vellora_app import VelloraApp
from vellora_page import DialogQueue, Page, write_settings

ROWS = 80_000


def write_sales(path):
    rng = np.random.default_rng(11)
    cities = np.array(["Lagos", "Lima", "Oslo", "Hanoi"])
    pd.DataFrame(
        {
            "id": np.arange(ROWS),
            "city": cities[rng.integers(0, len(cities), ROWS)],
            "amount": rng.integers(0, 10_000, ROWS) / 100,
        }
    ).to_csv(path, index=False)


def cluster_processes(folder):
    """The processes whose command line names `folder` (the program's cluster lives there)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                command = file.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if str(folder) in command and "distributed.cli" in command:
            found.append(pid)
    return found


def test_a_file_above_the_threshold_is_computed_on_a_local_cluster(tmp_path, service, signed_in):
    sales = tmp_path / "sales.csv"
    write_sales(sales)
    assert sales.stat().st_size > 1024**2
    home = tmp_path / "home"
    write_settings(home, SETTINGS)
    dialogs = DialogQueue(tmp_path / "dialog-cluster")
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    app = VelloraApp(
        home,
        extra_env={
            **dialogs.env(),
            "VELLORA_SERVICE_URL": service.url,
            # Past one megabyte a file opens on the cluster, started here with two workers.
            "VELLORA_CLUSTER_THRESHOLD_MB": "1",
            "VELLORA_DASK_WORKERS": "2",
            "TMPDIR": str(temporary),
        },
    )
    reference = pd.read_csv(sales)
    try:
        page = Page(app)
        page.wait(lambda p: p.header_texts()[2] == "starter", "the signed-in account")
        dialogs.answer(f"path {sales}")
        page.grid_button("Open File").click()
        grid = page.wait_for_grid(
            lambda g: g["rows"] and "Dask" in g["footer"][0], "the first rows on the cluster", 180
        )
        assert grid["rows"][0] == ["0", reference["city"][0], f"{reference['amount'][0]:g}"]
        assert grid["footer"][0].startswith(f"{ROWS} rows")
        assert cluster_processes(temporary), "no cluster was started"

        answer = ask_and_wait(page, "how many rows are there?", 2)
        assert answer["number"] == f"{ROWS:,}"

        answer = ask_and_wait(page, "bar chart of amount by city", 4)
        (chart,) = answer["charts"]
        sums = reference.groupby("city")["amount"].sum()
        heights = bar_heights(svg_of(chart))
        shown = {row[0]: float(row[1].replace(",", "")) for row in answer["table"][1:]}
        assert shown == pytest.approx(sums.to_dict(), rel=1e-9)
        order = [sums[city] for city in [row[0] for row in answer["table"][1:]]]
        scale = max(heights) / max(order)
        assert heights == pytest.approx([value * scale for value in order], rel=1e-3)
    finally:
        app.close()
    deadline = time.monotonic() + 30
    while cluster_processes(temporary) and time.monotonic() < deadline:
        time.sleep(0.5)
    assert not cluster_processes(temporary), "the program's cluster outlived it"
