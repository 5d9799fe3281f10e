"""The file formats an export writes: .xlsx, through the native writer where it can, and .csv.

The native writer (`xlsx_native`, built beside this package) writes what pandas' Excel export
would, from whole column arrays; what it does not handle goes to pandas with xlsxwriter.
"""

import logging
from typing import Optional

import numpy as np
import pandas as pd

from .progress import Progress
from .rendering import column_name

_log = logging.getLogger(__name__)

# About how many rows a CSV export writes between two progress reports.
_CSV_ROWS_BETWEEN_REPORTS = 50_000

# The most characters an Excel cell holds; longer texts fit only in a CSV.
EXCEL_MAX_CELL_CHARS = 32_767
# The rows (the header row included) and columns of an Excel sheet.
EXCEL_MAX_ROWS = 1_048_576
EXCEL_MAX_COLUMNS = 16_384


def refuse_table_too_large_for_excel(table: pd.DataFrame, name: str) -> None:
    refuse_size_too_large_for_excel(*table.shape, name)


def refuse_size_too_large_for_excel(rows: int, width: int, name: str) -> None:
    # The header takes a row of the sheet. Past these, pandas' own writer fails with a bare
    # "This sheet is too large!".
    if rows > EXCEL_MAX_ROWS - 1:
        raise ValueError(
            f"Cannot save '{name}' as Excel: the table has {rows:,} rows, and a sheet holds "
            f"{EXCEL_MAX_ROWS:,} rows with the header row, so at most {EXCEL_MAX_ROWS - 1:,}; "
            "save as CSV to keep every row"
        )
    if width > EXCEL_MAX_COLUMNS:
        raise ValueError(
            f"Cannot save '{name}' as Excel: the table has {width:,} columns, more than the "
            f"{EXCEL_MAX_COLUMNS:,} a sheet holds; save as CSV to keep every column"
        )


def refuse_text_too_long_for_excel(
    table: pd.DataFrame, name: str, progress: Progress = Progress()
) -> None:
    # The writer would cut such a text short without a word; a damaged copy is worse than none.
    def refuse(where: str, length: int):
        raise ValueError(
            f"Cannot save '{name}' as Excel: {where} holds {length:,} characters, more than the "
            f"{EXCEL_MAX_CELL_CHARS:,} an Excel cell can hold; save as CSV to keep it whole"
        )

    for position, label in enumerate(table.columns):
        title = column_name(label)
        if len(title) > EXCEL_MAX_CELL_CHARS:
            refuse(f"the name of column {position + 1}", len(title))
    first_long_text = _text_length_scan()
    for position in range(table.shape[1]):
        progress.check()
        column = table.iloc[:, position]
        if not (
            pd.api.types.is_object_dtype(column.dtype) or pd.api.types.is_string_dtype(column.dtype)
        ):
            continue
        found = first_long_text(column.tolist(), EXCEL_MAX_CELL_CHARS)
        if found is not None:
            row, length = found
            # The header takes the sheet's first row.
            reference = f"{_column_letters(position + 1)}{row + 2}"
            refuse(
                f"cell {reference} (row {row + 1:,} of column '{column_name(table.columns[position])}')",
                length,
            )


def _text_length_scan():
    # A million-row column takes a second per column in Python; the native module scans it at
    # memory speed.
    try:
        import xlsx_native

        return xlsx_native.first_text_longer_than
    except (ImportError, AttributeError):
        return first_text_longer_than


def first_text_longer_than(values: list, limit: int) -> Optional[tuple]:
    for position, value in enumerate(values):
        if isinstance(value, str) and len(value) > limit:
            return position, len(value)
    return None


def _column_letters(number: int) -> str:
    letters = ""
    while number:
        number, remainder = divmod(number - 1, 26)
        letters = chr(ord("A") + remainder) + letters
    return letters


def write_xlsx(table: pd.DataFrame, destination: str, progress: Progress = Progress()) -> None:
    table = table.copy(deep=False)
    for name in table.columns:
        column = table[name]
        if isinstance(column, pd.Series) and getattr(column.dtype, "tz", None) is not None:
            # Excel has no time zones: keep the wall-clock time.
            table[name] = column.dt.tz_localize(None)
    if write_xlsx_natively(table, destination, progress):
        return
    progress.check()
    # Cell texts stay texts: a value such as "=HYPERLINK(...)" in the data must not turn into a
    # live formula (or a link) in the exported workbook.
    options = {"strings_to_formulas": False, "strings_to_urls": False}
    with pd.ExcelWriter(
        destination, engine="xlsxwriter", engine_kwargs={"options": options}
    ) as writer:
        table.to_excel(writer, index=False)


def write_xlsx_natively(
    table: pd.DataFrame, destination: str, progress: Progress = Progress(), zip64: bool = False
) -> bool:
    """Writes `table` as pandas' Excel export would, column arrays straight into our own writer.

    Texts are always written as texts, never as formulas or links. False where the table is left to
    pandas (no native writer, several header rows, more than a sheet holds, odd texts). `zip64`
    writes ZIP64 records everywhere, as a workbook past 4 GiB has them (for tests).
    """
    try:
        import xlsx_native
    except ImportError as error:
        _log.debug("native .xlsx writer not available (%s); writing with pandas", error)
        return False
    rows, width = table.shape
    if (
        isinstance(table.columns, pd.MultiIndex)
        or rows >= EXCEL_MAX_ROWS
        or width > EXCEL_MAX_COLUMNS
    ):
        return False
    specs = [_native_column(table.iloc[:, position]) for position in range(width)]
    try:
        xlsx_native.write_table(
            destination, list(table.columns), specs, rows, _excel_scalar, progress.report, zip64
        )
    except xlsx_native.Unsupported as error:
        _log.debug("native .xlsx writer left the table to pandas: %s", error)
        return False
    return True


def _native_column(series: pd.Series) -> tuple:
    dtype = series.dtype
    if isinstance(dtype, np.dtype):
        if dtype.kind in "iuf":
            return ("number", np.ascontiguousarray(series.to_numpy(), dtype=np.float64), None)
        if dtype.kind == "b":
            return ("bool", np.ascontiguousarray(series.to_numpy(), dtype=np.uint8), None)
        if dtype == np.dtype("datetime64[ns]"):
            return ("datetime", np.ascontiguousarray(series.to_numpy()).view(np.int64), None)
    missing = np.ascontiguousarray(pd.isna(series).to_numpy(), dtype=np.uint8)
    return ("object", series.tolist(), missing)


def _excel_scalar(value):
    # What pandas' Excel export makes of values the native writer does not know by type.
    if pd.api.types.is_integer(value):
        return int(value)
    if pd.api.types.is_float(value):
        return float(value)
    if pd.api.types.is_bool(value):
        return bool(value)
    return str(value)


def write_csv(table: pd.DataFrame, destination: str, progress: Progress = Progress()) -> None:
    # The byte-order mark lets Excel recognise UTF-8 (Chinese column names, accents).
    if not progress.reporting:
        table.to_csv(destination, index=False, encoding="utf-8-sig")
        return
    # Written a block of rows at a time, each block reported. pandas formats its own blocks of
    # rows one by one (whether a date column shows times is decided per block), so the blocks
    # here are whole numbers of pandas' blocks and the file is the one a single call writes.
    pandas_block = max(100_000 // max(len(table.columns), 1), 1)
    block = pandas_block * max(_CSV_ROWS_BETWEEN_REPORTS // pandas_block, 1)
    rows = len(table)
    with open(destination, "w", encoding="utf-8-sig", newline="") as file:
        start = 0
        while True:
            progress.step(start, rows)
            table.iloc[start : start + block].to_csv(
                file, index=False, header=start == 0, chunksize=pandas_block
            )
            start += block
            if start >= rows:
                break
