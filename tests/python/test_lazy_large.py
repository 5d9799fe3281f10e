"""A file larger than the cluster's workers can hold together, opened on the cluster: its exact row
count, a filter, a group-by sum, a sort, a search and an export, each compared with a reference
that a chunked pandas loop computes here, while the workers stay within their memory limits."""

import hashlib
import json
import threading
import time

import numpy as np
import pandas as pd
import psutil
import pytest

from dask_cluster import DaskCluster
from test_views import _text

ROWS = 4_600_000
CITIES = np.array(["Lagos", "Paris", "北京", "Lima", "Oslo", "Quito", "Accra", "Hanoi"])
CHUNK = 200_000


def write_large_csv(path):
    """About 560 MB: an id, a city, an amount with missing values, a count and a long note."""
    rng = np.random.default_rng(7)
    note = "x" * 96
    with open(path, "w", encoding="utf-8") as file:
        file.write("id,city,amount,count,note\n")
        for start in range(0, ROWS, CHUNK):
            ids = np.arange(start, start + CHUNK)
            cities = CITIES[rng.integers(0, len(CITIES), CHUNK)]
            cents = rng.integers(0, 100_000, CHUNK)
            missing = rng.random(CHUNK) < 0.02
            counts = rng.integers(0, 50, CHUNK)
            lines = [
                f"{i},{c},{'' if m else f'{a / 100:.2f}'},{n},{note}{i % 7}\n"
                for i, c, a, m, n in zip(
                    ids.tolist(), cities.tolist(), cents.tolist(), missing.tolist(), counts.tolist()
                )
            ]
            file.write("".join(lines))


def chunked(path):
    return pd.read_csv(path, chunksize=CHUNK)


class MemoryWatch:
    """The largest resident memory each worker process reached while it ran."""

    def __init__(self, pids):
        self.processes = [psutil.Process(pid) for pid in pids]
        self.largest = {pid: 0 for pid in pids}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            for process in self.processes:
                try:
                    rss = process.memory_info().rss
                except psutil.Error:
                    continue
                self.largest[process.pid] = max(self.largest[process.pid], rss)
            time.sleep(0.05)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.largest


@pytest.fixture(scope="module")
def large_csv(tmp_path_factory):
    path = tmp_path_factory.mktemp("large") / "large.csv"
    # 4,600,000 rows of about 120 bytes: larger than the two workers' memory together.
    write_large_csv(path)
    return path


@pytest.fixture
def small_cluster(tmp_path):
    """Two workers of 256 MB each: together less than the file."""
    cluster = DaskCluster(str(tmp_path))
    cluster.WORKER_MEMORY = "256MB"
    cluster.start()
    try:
        yield cluster
    finally:
        cluster.stop()


def test_a_file_larger_than_the_workers_memory_is_computed_right_within_their_limits(
    helper, large_csv, small_cluster
):
    from bridge_helper import cluster, history, lazy_tables, state, views

    history.reset()
    state.reset()
    views.reset()
    lazy_tables.BLOCK_BYTES = 8 * 1024**2
    cluster.use_cluster(small_cluster.address)
    limit = 256 * 1000**2
    assert large_csv.stat().st_size > 2 * limit
    watch = MemoryWatch(small_cluster.worker_pids())
    try:
        change = helper.open_table(str(large_csv), rows=50, place="cluster")
        described = json.loads(change.commit()[0])
        assert json.loads(change.preview[0])["total_rows"] == ROWS

        # A filter and a group-by sum through code, as the chat runs it.
        reference_filtered = 0
        reference_sums = {}
        reference_keys = []
        for part in chunked(large_csv):
            reference_filtered += int((part["amount"] > 500).sum())
            for city, total in part.groupby("city")["count"].sum().items():
                reference_sums[city] = reference_sums.get(city, 0) + int(total)
            reference_keys.append(part[["id", "amount"]])
        _, reply = helper.run_answer(
            "result = int((df['amount'] > 500).sum().compute())", described["change"], 20
        ).commit()
        assert json.loads(reply)["result"]["text"] == f"{reference_filtered:,}"
        _, reply = helper.run_answer(
            "result = df.groupby('city')['count'].sum().compute()", described["change"], 20
        ).commit()
        rows = json.loads(reply)["result"]["rows"]
        assert {row[0]: int(row[1].replace(",", "")) for row in rows} == reference_sums

        # A sort by amount, largest first, missing last, equal amounts in file order.
        keys = pd.concat(reference_keys, ignore_index=True)
        order = keys.sort_values("amount", ascending=False, kind="stable", na_position="last")
        outline = json.loads(helper.set_view(described["change"], "", 2, False).commit())
        head = window(helper, outline, 0, 300)
        tail = window(helper, outline, ROWS - 300, 300)
        assert [int(row[0]) for row in head] == order["id"].iloc[:300].tolist()
        assert [int(row[0]) for row in tail] == order["id"].iloc[-300:].tolist()

        # A search over every row.
        outline = json.loads(helper.set_view(described["change"], "北京", -1, True).commit())
        expected = sum(int((part["city"] == "北京").sum()) for part in chunked(large_csv))
        assert outline["view_rows"] == expected

        # An export to CSV holds every row.
        target = large_csv.parent / "export.csv"
        helper.save_current_data(str(target))
        assert digest(chunked(target)) == digest(chunked(large_csv))
    finally:
        largest = watch.stop()
        cluster.use_cluster(None)
        lazy_tables.BLOCK_BYTES = 32 * 1024**2
    assert all(rss <= limit for rss in largest.values()), largest


def window(helper, outline, first, count):
    text, row_count, columns = helper.view_window(outline["change"], outline["view"], first, count)
    assert not json.loads(text).get("stale")
    return [[_text(kind, data[r]) for kind, data in columns] for r in range(row_count)]


def digest(parts):
    hashed = hashlib.sha256()
    rows = 0
    for part in parts:
        rows += len(part)
        hashed.update(pd.util.hash_pandas_object(part.fillna(-1), index=False).to_numpy().tobytes())
    return rows, hashed.hexdigest()
