"""Saving a lazy table (see lazy_tables): to CSV a few partitions at a time, so no more than those
are ever in this program; to .xlsx whole, as a sheet holds at most a million rows."""

from __future__ import annotations

import os

import pandas as pd

from . import lazy_tables, writers
from .export_files import write_atomically
from .messages import readable
from .progress import Progress
from .rendering import plain_table

# Partitions computed at once while a CSV is written: the cluster computes the next ones while
# this program writes the last.
PARTITIONS_IN_FLIGHT = 4


def save(frame, path: str, extension: str, progress: Progress) -> str:
    name = readable(os.path.basename(path))
    facts = lazy_tables.facts(frame, progress)
    rows = int(facts["starts"][-1])
    if extension == ".xlsx":
        width = len(lazy_tables.plain_meta(frame).columns)
        writers.refuse_size_too_large_for_excel(rows, width, name)

    def write(temporary: str) -> None:
        if extension == ".csv":
            _write_csv(frame, facts, temporary, progress)
        else:
            table = _as_shown(pd.concat(lazy_tables.compute(frame.to_delayed(), progress)), facts)
            writers.refuse_text_too_long_for_excel(table, name, progress)
            writers.write_xlsx(table, temporary, progress)
        progress.step(rows, rows)

    try:
        write_atomically(path, extension, write)
    except Exception:
        progress.check()
        raise
    return f"Saved {rows} rows to {name}"


def _write_csv(frame, facts: dict, destination: str, progress: Progress) -> None:
    parts = frame.to_delayed()
    total = int(facts["starts"][-1])
    with open(destination, "w", encoding="utf-8-sig", newline="") as file:
        for first in range(0, len(parts), PARTITIONS_IN_FLIGHT):
            pieces = lazy_tables.compute(parts[first : first + PARTITIONS_IN_FLIGHT])
            for offset, piece in enumerate(pieces):
                index = first + offset
                _as_shown(piece, facts).to_csv(file, index=False, header=index == 0)
                progress.step(int(facts["starts"][index + 1]), total)


def _as_shown(part: pd.DataFrame, facts: dict) -> pd.DataFrame:
    """`part` as the grid shows it: a float column whose values are all whole (integers read
    with room for missing values) written as integers."""
    table = plain_table(part)
    whole = [
        position
        for position, hint in enumerate(facts["hints"])
        if hint == "whole" and position < table.shape[1]
    ]
    if not whole:
        return table
    table = table.copy()
    for position in whole:
        table.isetitem(position, table.iloc[:, position].astype("Int64"))
    return table
