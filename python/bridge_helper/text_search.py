"""Searching the texts of a table's rows: whether any cell of a row, as the grid shows it, contains
a text. Used on the table in this program and, carried by value, on a cluster's workers."""

import re
from typing import Callable, Optional

import numpy as np
import pandas as pd

from .rendering import render_column

# The characters the texts of a column of each kind can hold (lower-cased): a search for any
# other character skips such a column without turning its numbers into text.
INTEGER_CHARACTERS = frozenset("-0123456789")
FLOAT_CHARACTERS = frozenset("-+.0123456789einf")
BOOL_CHARACTERS = frozenset("truefals")
DATE_CHARACTERS = frozenset("0123456789-: .")

# A whole cell read as a number when sorting: an optional sign, then digits with an optional
# decimal point and fraction (at least one digit in all) and an optional exponent, or inf,
# infinity or nan in any letter case. Nothing else anywhere: no blanks, no thousands separators.
NUMBER_STARTS = frozenset("+-.0123456789iInN")
NUMBER = re.compile(r"[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|(?i:inf|infinity|nan))")


def rows_containing(
    part: pd.DataFrame, hint_of: Callable[[int], object], lowered_needle: str
) -> np.ndarray:
    """For each row of `part` (rows of a plain table, see rendering.plain_table), whether one of
    its cells, lower-cased, contains `lowered_needle` (itself lower-cased). `hint_of(position)` is
    column_hint of the whole column, so a part reads as it does in the whole."""
    count = len(part)
    found = np.zeros(count, dtype=bool)
    needed = set(lowered_needle)
    for position in range(part.shape[1]):
        dtype = part.dtypes.iloc[position]
        characters = characters_of(dtype, hint_of(position) if _hinted(dtype) else None)
        if characters is not None and not needed <= characters:
            continue
        texts = render_column(part.iloc[:, position], hint_of(position))
        if characters is None:
            hits = (lowered_needle in text.lower() for text in texts)
        else:
            hits = (lowered_needle in text for text in texts)
        found |= np.fromiter(hits, dtype=bool, count=count)
    return found


def characters_of(dtype, hint) -> Optional[frozenset]:
    """The characters the texts of a column of `dtype` can hold; None for any character."""
    if pd.api.types.is_bool_dtype(dtype) and isinstance(dtype, np.dtype):
        return BOOL_CHARACTERS
    if isinstance(dtype, np.dtype) and dtype.kind in "iu":
        return INTEGER_CHARACTERS
    if pd.api.types.is_float_dtype(dtype):
        return INTEGER_CHARACTERS if hint == "whole" else FLOAT_CHARACTERS
    if pd.api.types.is_datetime64_dtype(dtype):
        return DATE_CHARACTERS
    return None


def _hinted(dtype) -> bool:
    return pd.api.types.is_float_dtype(dtype)
