"""What a cluster's workers compute for the grid, one partition of a table at a time.

These functions travel to the workers by value with every task (see cluster), so they use only
pandas, numpy and the functions of `rendering` and `text_search`, which travel with them; never a
module of this package as such, which would carry its state along.
"""

import struct

import numpy as np
import pandas as pd

from .rendering import column_hint, plain_table, render_column
from .text_search import NUMBER, NUMBER_STARTS, rows_containing

# The first and last character of the order-reversed texts (see _reversed_text).
_HIGHEST = 0x10FFFE
_END = chr(0x10FFFF)


def partition_facts(part: pd.DataFrame, column_count: int, head_rows: int) -> dict:
    """What the texts of each column depend on beyond each cell, in this partition (see
    rendering.column_hint), the partition's length, its memory and its first `head_rows` rows;
    `combined_facts` joins them."""
    plain = plain_table(part)
    return {
        "rows": len(part),
        "head": part.head(head_rows),
        "bytes": int(part.memory_usage(deep=True).sum()),
        "hints": [column_hint(plain.iloc[:, position]) for position in range(column_count)],
    }


def combined_facts(facts: list) -> dict:
    """The facts of every partition as those of the whole table: a float column is whole when it
    is in every partition; a date column shows the finest part any partition shows."""
    finest = ["%Y-%m-%d", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S.%f"]
    hints = []
    columns = len(facts[0]["hints"]) if facts else 0
    for position in range(columns):
        seen = [fact["hints"][position] for fact in facts if fact["rows"]]
        if not seen:
            hints.append(facts[0]["hints"][position])
        elif all(hint in ("whole", "float") for hint in seen):
            hints.append("whole" if all(hint == "whole" for hint in seen) else "float")
        elif all(hint in finest for hint in seen):
            hints.append(max(seen, key=finest.index))
        else:
            hints.append(seen[0])
    return {
        "lengths": [fact["rows"] for fact in facts],
        "bytes": sum(fact["bytes"] for fact in facts),
        "hints": hints,
        "heads": [fact["head"] for fact in facts],
    }


def matching_rows(part: pd.DataFrame, needle: str, hints: list, offset: int) -> np.ndarray:
    """The table positions of this partition's rows that contain `needle` (lower-cased) in a
    cell's text; `offset` is the partition's first row in the table."""
    plain = plain_table(part).iloc[:, : len(hints)]
    found = rows_containing(plain, hints.__getitem__, needle)
    return np.flatnonzero(found).astype(np.int64) + offset


def sort_keys(
    part: pd.DataFrame, position: int, hint, ascending: bool, offsets: list, partition_info=None
) -> pd.DataFrame:
    """One row per row of the partition: its sort key `k`, whether its cell is missing `m`, and
    its table position `pos`. Sorting every partition's keys ascending by (m, k, pos) gives the
    grid's order in the direction asked: numbers by value (in a column of texts, the texts that
    are numbers, before the others), texts by code point, missing last, equal keys in table
    order."""
    offset = offsets[partition_info["number"]] if partition_info else 0
    series = plain_table(part).iloc[:, position]
    positions = np.arange(offset, offset + len(part), dtype=np.int64)
    key, missing = _key(series, hint, ascending)
    return pd.DataFrame({"k": key, "m": missing, "pos": positions}, index=part.index)


def sort_partition(part: pd.DataFrame, by, ascending, na_position) -> pd.DataFrame:
    """Sorts one partition of sort_keys' rows; every partition is sorted ascending (see
    sort_keys), and the cluster's partitioning is by `k` alone."""
    return part.sort_values(["m", "k", "pos"], kind="mergesort")


def rows_at(part: pd.DataFrame, local_positions: np.ndarray) -> pd.DataFrame:
    return part.iloc[local_positions]


def sort_key_meta() -> pd.DataFrame:
    return pd.DataFrame(
        {"k": pd.Series([], dtype=object), "m": pd.Series([], dtype=bool), "pos": []}
    ).astype({"pos": np.int64})


def _key(series: pd.Series, hint, ascending: bool):
    dtype = series.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in "iub":
        values = series.to_numpy()
        if dtype.kind == "b":
            values = values.astype(np.int64)
        if dtype.kind == "u" and dtype.itemsize == 8:
            values = values.astype(np.float64)
            return (values if ascending else -values), np.zeros(len(values), dtype=bool)
        values = values.astype(np.int64)
        # ~v reverses the order of int64 without the overflow of -v.
        return (values if ascending else ~values), np.zeros(len(values), dtype=bool)
    if pd.api.types.is_float_dtype(dtype):
        values = series.to_numpy(dtype="float64", na_value=np.nan)
        missing = np.isnan(values)
        key = values if ascending else -values
        return np.where(missing, np.inf, key), missing
    if pd.api.types.is_datetime64_any_dtype(dtype):
        missing = series.isna().to_numpy()
        values = series.array.asi8
        key = values if ascending else ~values
        return np.where(missing, np.iinfo(np.int64).max, key), missing
    texts = render_column(series, hint)
    keys = np.empty(len(texts), dtype=object)
    missing = np.zeros(len(texts), dtype=bool)
    for index, text in enumerate(texts):
        if text == "":
            missing[index] = True
            keys[index] = "2"
            continue
        number = _number_of(text)
        if number is None:
            keys[index] = "1" + text if ascending else "0" + _reversed_text(text)
        else:
            encoded = _ordered_float(number if ascending else -number)
            keys[index] = ("0" if ascending else "1") + encoded
    return keys, missing


def _number_of(text: str):
    if text[:1] not in NUMBER_STARTS or not NUMBER.fullmatch(text):
        return None
    value = float(text)
    return None if value != value else value


def _ordered_float(value: float) -> str:
    """A text whose code-point order is the order of the floats (NaN excluded): the IEEE bits
    with the sign flipped, and every bit flipped for a negative number."""
    (bits,) = struct.unpack(">Q", struct.pack(">d", value + 0.0))
    bits = bits ^ 0xFFFFFFFFFFFFFFFF if bits >> 63 else bits | (1 << 63)
    return f"{bits:016x}"


def _reversed_text(text: str) -> str:
    # Each character mapped to its mirror below the highest code point, and ended by a character
    # above every mirror: the code-point order of the results is the reverse of the texts'.
    return "".join(chr(_HIGHEST - ord(character)) for character in text) + _END
