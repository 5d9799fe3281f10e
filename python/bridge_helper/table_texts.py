"""A table as the grid reads it: the texts of its cells, searched and sorted over every row without
a copy of them all.

The texts are those the preview shows (see `rendering`), worked out for the rows asked for only;
what a text depends on beyond its own cell (whether a float column is all whole numbers, how
finely a date column shows time) is worked out once for the whole column, so a row reads the same
in every window.
"""

from __future__ import annotations

import unicodedata
from typing import Dict, List, Optional, Tuple

import numpy as np
import pandas as pd

from . import limits, state
from .preview import shortened
from .rendering import column_hint, column_name, plain_table, render_column
from .text_search import NUMBER, NUMBER_STARTS, rows_containing

# The rows a column's width is read from besides its numbers' range: the first and last rows, and
# this many spread between them.
_WIDTH_SAMPLE_ENDS = 200
_WIDTH_SAMPLE_SPREAD = 20_000


def display_width(text: str) -> int:
    """How many character cells `text` takes, roughly: one per character, two per East Asian wide
    character, none per combining mark."""
    if text.isascii():
        return len(text)
    return sum(
        0
        if unicodedata.combining(character)
        else 2
        if unicodedata.east_asian_width(character) in "WF"
        else 1
        for character in text
    )


class TableTexts:
    def __init__(self, table: state.Table):
        self.table = table
        frame = table.frame
        self.plain = plain_table(frame) if frame is not None else pd.DataFrame()
        self.row_count = len(self.plain)
        self.column_count = min(self.plain.shape[1], limits.PREVIEW_MAX_COLUMNS)
        self.column_names = [
            shortened(column_name(name)) for name in self.plain.columns[: self.column_count]
        ]
        self._hints: Dict[int, object] = {}
        # The orders of the column sorted last, by direction: flipping it costs no second sort.
        self._sorted: Dict[Tuple[int, bool], np.ndarray] = {}
        self._widths: Optional[List[int]] = None

    def widths(self) -> List[int]:
        """For each column, the display width of its widest text (see display_width): exact for
        integers, from the first, the last and a spread of rows between for other columns, so a
        column can be as wide as its cells from the start at any size of table."""
        if self._widths is None:
            self._widths = [self._safe_width(position) for position in range(self.column_count)]
        return self._widths

    def _safe_width(self, position: int) -> int:
        # Every description of the table carries the widths, a commit's included: a cell whose
        # text cannot be made leaves its column without a width, not the change half reported.
        try:
            return self._width(position)
        except Exception:
            return 0

    def _width(self, position: int) -> int:
        if self.row_count == 0:
            return 0
        series = self.plain.iloc[:, position]
        dtype = series.dtype
        if isinstance(dtype, np.dtype) and dtype.kind in "iu":
            texts = [str(series.min()), str(series.max())]
        elif pd.api.types.is_float_dtype(dtype) and self.hint(position) == "whole":
            present = series.dropna()
            texts = [str(int(present.min())), str(int(present.max()))] if len(present) else []
        else:
            texts = self.texts(position, self._sample_rows())
        return min(max(map(display_width, texts), default=0), limits.PREVIEW_MAX_CELL_CHARS)

    def _sample_rows(self) -> np.ndarray:
        ends = min(self.row_count, _WIDTH_SAMPLE_ENDS)
        spread = np.linspace(0, self.row_count - 1, num=min(self.row_count, _WIDTH_SAMPLE_SPREAD))
        return np.unique(
            np.concatenate(
                [
                    np.arange(ends),
                    spread.astype(np.int64),
                    np.arange(self.row_count - ends, self.row_count),
                ]
            )
        )

    def hint(self, position: int):
        if position not in self._hints:
            self._hints[position] = column_hint(self.plain.iloc[:, position])
        return self._hints[position]

    def texts(self, position: int, rows) -> List[str]:
        """The texts of column `position` in `rows` (a slice or an array of positions)."""
        return render_column(self.plain.iloc[rows, position], self.hint(position))

    def rows_frame(self, rows) -> pd.DataFrame:
        """The plain table's rows at `rows` (a slice or an array of positions), the grid's
        columns only."""
        return self.plain.iloc[rows, : self.column_count]

    def rows_containing(self, lowered_needle: str, rows) -> np.ndarray:
        """For each row of `rows`, whether one of its cells, lower-cased, contains
        `lowered_needle` (itself lower-cased)."""
        part = self.plain.iloc[rows, : self.column_count]
        return rows_containing(part, self.hint, lowered_needle)

    def sorted_rows(self, position: int, ascending: bool, progress) -> np.ndarray:
        """Every row's position, stably sorted by column `position`: numbers by value (in a column
        of texts, those cells whose whole text is a number, before the other texts), texts by
        code point, missing values last in either direction."""
        key = (position, ascending)
        if key not in self._sorted:
            progress.step(0, self.row_count)
            order = _sorted_positions(self.plain.iloc[:, position], self.hint(position), ascending)
            progress.step(self.row_count, self.row_count)
            self._sorted = {
                kept: rows for kept, rows in self._sorted.items() if kept[0] == position
            }
            self._sorted[key] = order
        return self._sorted[key]


def _sorted_positions(series: pd.Series, hint, ascending: bool) -> np.ndarray:
    dtype = series.dtype
    if isinstance(dtype, np.dtype) and dtype.kind in "iub":
        return _ordered(series.to_numpy(), None, ascending)
    if pd.api.types.is_float_dtype(dtype):
        values = series.to_numpy(dtype="float64", na_value=np.nan)
        return _ordered(values, np.isnan(values), ascending)
    if pd.api.types.is_datetime64_any_dtype(dtype):
        return _ordered(series.array.asi8, series.isna().to_numpy(), ascending)
    texts = np.array(render_column(series, hint), dtype=object)
    return _ordered_texts(texts, ascending)


def _ordered_texts(texts: np.ndarray, ascending: bool) -> np.ndarray:
    # Each distinct text is ranked once (a column holds fewer of them than rows, often far fewer),
    # then the rows are sorted by their text's rank: a sort of integers.
    codes, uniques = pd.factorize(texts, sort=False)
    uniques = np.asarray(uniques, dtype=object)
    by_text = np.argsort(uniques, kind="stable")
    uniques = uniques[by_text]
    codes = np.argsort(by_text)[codes]
    missing = uniques == ""
    numbers = np.full(len(uniques), np.nan)
    is_number = np.zeros(len(uniques), dtype=bool)
    starts = np.fromiter(
        (text[:1] in NUMBER_STARTS for text in uniques), dtype=bool, count=len(uniques)
    )
    for position in np.flatnonzero(starts).tolist():
        text = uniques[position]
        if NUMBER.fullmatch(text):
            is_number[position] = True
            numbers[position] = float(text)
    # Equal numbers written differently (1 and 1.0) share a rank, so their rows keep their order.
    _, number_ranks = np.unique(numbers[is_number], return_inverse=True)
    number_count = int(number_ranks.max()) + 1 if len(number_ranks) else 0
    is_text = ~is_number & ~missing
    text_count = int(is_text.sum())
    ranks = np.empty(len(uniques), dtype=np.int64)
    if ascending:
        ranks[is_number] = number_ranks
        ranks[is_text] = number_count + np.arange(text_count)
    else:
        ranks[is_text] = np.arange(text_count)[::-1]
        ranks[is_number] = text_count + (number_count - 1 - number_ranks)
    ranks[missing] = len(uniques) + 1
    return np.argsort(ranks[codes], kind="stable").astype(np.int64, copy=False)


def _ordered(values: np.ndarray, missing: Optional[np.ndarray], ascending: bool) -> np.ndarray:
    if missing is None or not missing.any():
        return _stable_argsort(values, ascending).astype(np.int64, copy=False)
    present = np.flatnonzero(~missing)
    order = present[_stable_argsort(values[present], ascending)]
    return np.concatenate([order, np.flatnonzero(missing)]).astype(np.int64, copy=False)


def _stable_argsort(values: np.ndarray, ascending: bool) -> np.ndarray:
    if ascending:
        return np.argsort(values, kind="stable")
    # Sorting the values backwards and reading the result backwards gives the largest first with
    # equal values in their own order.
    last = len(values) - 1
    return (last - np.argsort(values[::-1], kind="stable"))[::-1]
