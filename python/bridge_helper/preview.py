"""The preview the application shows of a table: as JSON text, or as whole columns.

The application keeps nothing but this preview; the column form lets it read a large preview
without a text in between, several times faster. Both forms hold the same bounded part of the
table (see `limits`), with the same texts.
"""

import json
from typing import Optional

import numpy as np
import pandas as pd

from . import lazy_tables, limits, state
from .rendering import column_hint, column_name, plain_table, render_column

EMPTY_PREVIEW = json.dumps({"columns": [], "rows": []})


def get_current_preview() -> str:
    """The current data as preview JSON; an empty preview when nothing is loaded."""
    frame = state.current().frame
    return EMPTY_PREVIEW if frame is None else preview_json(frame)


def get_current_preview_columns() -> tuple:
    """As get_current_preview, with the preview handed back as columns (see preview_columns)."""
    frame = state.current().frame
    return (EMPTY_PREVIEW, 0, []) if frame is None else preview_columns(frame)


def preview_json(frame: pd.DataFrame, rows: Optional[int] = None) -> str:
    total = None
    hints = []
    if lazy_tables.is_lazy(frame):
        # A lazy table's first screen, read as the whole table reads, and its row count.
        facts = lazy_tables.facts(frame)
        total, hints = int(facts["starts"][-1]), facts["hints"]
        frame = lazy_tables.first_rows(frame, limits.LAZY_PREVIEW_ROWS if rows is None else rows)
    table = plain_table(frame)
    shown = _shown_part(table, rows)
    preview = _preview_outline(table, shown)
    if total is not None:
        preview["total_rows"] = total
    cells = [
        _shortened_all(render_column(shown.iloc[:, position], hints[position] if hints else None))
        for position in range(shown.shape[1])
    ]
    # Tuples go out as JSON arrays just as lists do, and zip makes them without a copy.
    preview["rows"] = list(zip(*cells)) if cells else [[] for _ in range(len(shown))]
    return _utf8_safe(json.dumps(preview, ensure_ascii=False))


def preview_columns(frame: pd.DataFrame, rows: Optional[int] = None) -> tuple:
    """The preview the JSON text describes, as `(outline, row_count, columns)` for the application
    to read without a text in between.

    `outline` is preview JSON whose `rows` is empty. `columns` holds one `(kind, data)` per column:
    "text" with the list of cell texts; "int" with a contiguous array of native int64 values;
    "float" with one of native float64 values, each shown with 15 significant digits; "whole" with
    float64 values of a column whose values are all whole, shown as integers. A NaN shows as the
    empty text. The arrays are the table's own where it holds such values, not copies: the
    application reads them before anything can change the table.

    With `rows`, the preview holds no more than the table's first `rows` rows. Of a lazy table
    (see lazy_tables) it holds no more than the grid's first screen when `rows` is None.
    """
    if lazy_tables.is_lazy(frame):
        return _lazy_preview_columns(frame, rows)
    table = plain_table(frame)
    shown = _shown_part(table, rows)
    outline = _preview_outline(table, shown)
    outline["rows"] = []
    # The first rows of a long table read as they will among the rest of it.
    whole = len(shown) < len(table)
    columns = [
        _column_part(
            shown.iloc[:, position], column_hint(table.iloc[:, position]) if whole else None
        )
        for position in range(shown.shape[1])
    ]
    return (_utf8_safe(json.dumps(outline, ensure_ascii=False)), len(shown), columns)


def _lazy_preview_columns(frame, rows: Optional[int]) -> tuple:
    facts = lazy_tables.facts(frame)
    meta = lazy_tables.plain_meta(frame)
    wanted = (
        limits.LAZY_PREVIEW_ROWS if rows is None else min(max(rows, 0), limits.PREVIEW_MAX_ROWS)
    )
    shown = plain_table(lazy_tables.first_rows(frame, wanted)).iloc[:, : limits.PREVIEW_MAX_COLUMNS]
    outline = {
        "columns": [shortened(column_name(name)) for name in shown.columns],
        "rows": [],
        "total_rows": int(facts["starts"][-1]),
    }
    if meta.shape[1] > shown.shape[1]:
        outline["total_columns"] = meta.shape[1]
    columns = [
        _column_part(shown.iloc[:, position], facts["hints"][position])
        for position in range(shown.shape[1])
    ]
    return (_utf8_safe(json.dumps(outline, ensure_ascii=False)), len(shown), columns)


def window_columns(texts, rows) -> tuple:
    """Rows `rows` (a slice or an array of positions) of a table's texts (a TableTexts) as
    `(outline, row_count, columns)` in the form preview_columns gives, but with the outline as a
    dict for the caller to add to."""
    part = texts.rows_frame(rows)
    outline = {"columns": texts.column_names, "rows": []}
    columns = [
        _column_part(part.iloc[:, position], texts.hint(position))
        for position in range(part.shape[1])
    ]
    return (outline, len(part), columns)


def _shown_part(table: pd.DataFrame, rows: Optional[int] = None) -> pd.DataFrame:
    row_count = (
        limits.PREVIEW_MAX_ROWS if rows is None else min(max(rows, 0), limits.PREVIEW_MAX_ROWS)
    )
    return table.iloc[:row_count, : limits.PREVIEW_MAX_COLUMNS]


def _preview_outline(table: pd.DataFrame, shown: pd.DataFrame) -> dict:
    columns = [shortened(column_name(name)) for name in shown.columns]
    outline = {"columns": columns, "rows": None, "total_rows": len(table)}
    if table.shape[1] > len(columns):
        # Only when columns were left out, for the footer to say how many.
        outline["total_columns"] = table.shape[1]
    return outline


def _column_part(series: pd.Series, hint=None) -> tuple:
    dtype = series.dtype
    if pd.api.types.is_float_dtype(dtype):
        if dtype == np.float64:
            # NaN is already the missing value: no copy is needed to put it there.
            values = series.to_numpy()
        else:
            values = series.to_numpy(dtype="float64", na_value=np.nan)
        kind = hint or column_hint(series)
        return (kind, np.ascontiguousarray(values))
    # uint64 past the int64 range has no int64 values.
    if isinstance(dtype, np.dtype) and (
        dtype.kind == "i" or (dtype.kind == "u" and dtype.itemsize < 8)
    ):
        return ("int", np.ascontiguousarray(series.to_numpy(dtype="int64")))
    return ("text", _shortened_all(render_column(series, hint)))


def _utf8_safe(text: str) -> str:
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        # Lone surrogates (from undecodable file names or odd data) cannot travel as UTF-8.
        text = text.encode("utf-8", "replace").decode("utf-8")
    return text


def shortened(text: str) -> str:
    if len(text) <= limits.PREVIEW_MAX_CELL_CHARS:
        return text
    return text[: limits.PREVIEW_MAX_CELL_CHARS - 1] + "…"


def _shortened_all(texts: list) -> list:
    """`texts` with each one cut as shortened cuts it; the list itself when none is too long."""
    if max(map(len, texts), default=0) <= limits.PREVIEW_MAX_CELL_CHARS:
        return texts
    return [shortened(text) for text in texts]
