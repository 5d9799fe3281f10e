"""See cluster_groupby.sh."""

import argparse
import json
import os
import statistics
import sys
import time

import numpy as np
import pandas as pd

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
sys.path.insert(1, os.path.join(SOURCE_DIR, "build", "python"))

CITIES = np.array(["Lagos", "Lima", "Oslo", "Hanoi", "Quito", "Accra", "Paris", "北京"])
CODE = "result = df.groupby('city')['amount'].sum().compute()"
BLOCK_ROWS = 1_000_000


def write_file(path, gigabytes):
    """Rows of about 100 bytes: an id, a city, an amount, a count and a note."""
    target = int(gigabytes * 1024**3)
    rng = np.random.default_rng(5)
    note = "n" * 60
    written = 0
    start = 0
    with open(path, "w", encoding="utf-8") as file:
        file.write("id,city,amount,count,note\n")
        while written < target:
            ids = range(start, start + 500_000)
            cities = CITIES[rng.integers(0, len(CITIES), 500_000)].tolist()
            cents = rng.integers(0, 1_000_000, 500_000).tolist()
            counts = rng.integers(0, 100, 500_000).tolist()
            text = "".join(
                f"{i},{c},{a / 100:.2f},{n},{note}\n"
                for i, c, a, n in zip(ids, cities, cents, counts)
            )
            file.write(text)
            written += len(text.encode("utf-8"))
            start += 500_000


def chunked_pandas(path):
    sums = None
    for block in pd.read_csv(path, chunksize=BLOCK_ROWS):
        part = block.groupby("city")["amount"].sum()
        sums = part if sums is None else sums.add(part, fill_value=0)
    return sums


def on_cluster(path, runs):
    import bridge_helper
    from bridge_helper import cluster

    change = bridge_helper.open_table(path, rows=50, place="cluster")
    described = json.loads(change.commit()[0])
    times = []
    answer = None
    for _ in range(runs):
        began = time.perf_counter()
        _, reply = bridge_helper.run_answer(CODE, described["change"], 50).commit()
        times.append(time.perf_counter() - began)
        answer = json.loads(reply)["result"]
    cluster.stop()
    return times, answer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--gigabytes", type=float, default=3.0)
    parser.add_argument("--work", default="/tmp/vellora-cluster-groupby")
    options = parser.parse_args()
    os.makedirs(options.work, exist_ok=True)
    path = os.path.join(options.work, f"sales-{options.gigabytes:g}gb.csv")
    if not os.path.exists(path):
        print(f"writing {path} ...", flush=True)
        write_file(path, options.gigabytes)
    print(f"file: {os.path.getsize(path) / 1024**3:.2f} GiB, {os.cpu_count()} cores", flush=True)

    pandas_times = []
    reference = None
    for _ in range(options.runs):
        began = time.perf_counter()
        reference = chunked_pandas(path)
        pandas_times.append(time.perf_counter() - began)
    anchor = statistics.median(pandas_times)
    print(f"chunked pandas loop: {anchor:.1f} s", flush=True)

    for workers in (2, 1):
        os.environ["VELLORA_DASK_WORKERS"] = str(workers)
        times, answer = on_cluster(path, options.runs)
        shown = {row[0]: float(row[1].replace(",", "")) for row in answer["rows"]}
        assert shown == {k: round(v, 2) for k, v in reference.items()} or all(
            abs(shown[k] - v) < 0.01 * max(1.0, abs(v)) for k, v in reference.items()
        ), "the cluster's sums differ from pandas'"
        median = statistics.median(times)
        print(f"cluster, {workers} worker(s): {median:.1f} s = {median / anchor:.2f} x", flush=True)


if __name__ == "__main__":
    main()
