"""Memory and time of the undo history: 20 steps on a 1,000,000 × 10 table, run through the
engine exactly as the program runs them (execute_script). Each step changes one column, filters a
few rows or adds a column, so that some steps leave most columns as they were. Reports, per step,
the time of the run and the memory the earlier tables hold, with and without sharing the columns a
step left unchanged; then the time of an undo and a redo. Nothing is asserted.

    /usr/bin/python3 bench/undo_history.py
"""

import os
import pathlib
import resource
import statistics
import sys
import time

import numpy as np
import pandas as pd

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import bridge_helper  # noqa: E402
from bridge_helper import history, state  # noqa: E402

ROWS = 1_000_000


def start_table():
    generator = np.random.default_rng(7)
    columns = {f"n{i}": generator.random(ROWS) for i in range(7)}
    columns["k"] = np.arange(ROWS, dtype=np.int64)
    columns["when"] = pd.date_range("2020-01-01", periods=ROWS, freq="min")
    columns["city"] = pd.Series(generator.choice(["Berlin", "Paris", "Rome", "Oslo"], ROWS))
    return pd.DataFrame(columns)


# Each one changes the table, so every run is a step.
STEPS = [
    code.format(n=number)
    for number, code in enumerate(
        [
            "df['n0'] = df['n0'] * 2 + {n}",
            "df['n1'] = df['n1'].round(2) + {n}",
            "df = df[df['n2'] > 0.0001 * {n}]",
            "df['ratio{n}'] = df['n3'] / (df['n4'] + {n})",
            "df['n5'] = df['n5'] - {n}",
        ]
        * 4,
        start=1,
    )
]


def run(share):
    bridge_helper.state.reset()
    history.reset()
    history.set_budget_bytes(None)
    if not share:
        history.share_unchanged_columns = lambda before, after: after
    history.record(state.Table(start_table(), "bench.csv"), "Open bench.csv")
    rows = []
    for number, code in enumerate(STEPS, start=1):
        began = time.perf_counter()
        bridge_helper.execute_script(code)
        took = time.perf_counter() - began
        rows.append((number, took, history.kept_bytes()))
    began = time.perf_counter()
    history.undo()
    undo = time.perf_counter() - began
    began = time.perf_counter()
    history.redo()
    redo = time.perf_counter() - began
    return rows, undo, redo


def main():
    table_bytes = int(start_table().memory_usage(deep=True).sum())
    print(f"table: {ROWS:,} rows × 10 columns, {table_bytes / 2**20:.0f} MiB")
    print(f"budget: {history.default_budget_bytes() / 2**20:.0f} MiB")
    original = history.share_unchanged_columns
    shared, undo, redo = run(True)
    history.share_unchanged_columns = original
    copied, _, _ = run(False)
    history.share_unchanged_columns = original
    print("step  run s (shared)  kept MiB (shared)  run s (whole copies)  kept MiB (whole copies)")
    for (number, took, kept), (_, took_copy, kept_copy) in zip(shared, copied):
        print(
            f"{number:>4}  {took:>15.3f}  {kept / 2**20:>17.0f}  {took_copy:>20.3f}  "
            f"{kept_copy / 2**20:>23.0f}"
        )
    print(
        f"median run: {statistics.median(r[1] for r in shared):.3f} s shared, "
        f"{statistics.median(r[1] for r in copied):.3f} s whole copies"
    )
    print(
        f"kept after 20 steps: {shared[-1][2] / 2**20:.0f} MiB shared, "
        f"{copied[-1][2] / 2**20:.0f} MiB whole copies"
    )
    print(f"undo {undo * 1000:.1f} ms, redo {redo * 1000:.1f} ms")
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"process peak resident: {peak:.0f} MiB")


if __name__ == "__main__":
    main()
