"""Table engine behind Vellora's data pane.

The application's embedded interpreter calls the five public functions below. The loaded table
lives only here, as the module's current data; the application keeps nothing but the preview text
these functions hand back. Every function either returns text or raises: the application turns a
raise into its own error text, so messages raised here are written for the user to read.

Several calls may be in flight at once on different threads (a save while a script runs, say).
Each call therefore works on the data it found when it started and publishes its outcome with one
assignment of `_state`, so a reader never sees a half-made change.
"""

from __future__ import annotations

import builtins
import codecs
import csv
import datetime
import json
import math
import os
import secrets
import shutil
from dataclasses import dataclass
from typing import Optional

import numpy as np
import pandas as pd

# The grid lays out only the rows in view, so a preview can carry a large table whole; beyond this
# many rows it carries the first ones, and `total_rows` tells how many the table holds.
PREVIEW_MAX_ROWS = 100_000

# Encoding detection and delimiter sniffing look at the start of a file only; a file that goes
# wrong after the sample is detected again as a whole.
ENCODING_SAMPLE_BYTES = 256 * 1024
DELIMITER_SAMPLE_CHARACTERS = 64 * 1024
CANDIDATE_DELIMITERS = ",;\t|"

# Legacy encodings of English and Chinese users. Short Chinese texts decode cleanly in several
# codecs at once; when the detector rates candidates alike, the earlier entry wins (GB18030 is the
# default of Simplified Chinese Windows and also covers GBK and GB2312).
LEGACY_ENCODINGS = ("gb18030", "cp1252", "big5")

SUGGESTED_NAME_WITHOUT_SOURCE = "data_result.xlsx"

_ZIP_SIGNATURE = b"PK\x03\x04"
_COMPOUND_DOCUMENT_SIGNATURE = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
_LARGEST_EXACT_WHOLE_FLOAT = 2.0**53


@dataclass(frozen=True)
class _Table:
    frame: Optional[pd.DataFrame] = None
    source_path: Optional[str] = None


_state = _Table()


# --- the application's calls -------------------------------------------------------------------


def load_and_preview(path: str) -> str:
    """Reads a CSV, XLS or XLSX file, makes it the current data and returns its preview.

    On any failure the previous current data stays as it was.
    """
    global _state
    frame = _read_table(path)
    preview = _preview_json(frame)
    _state = _Table(frame, path)
    return preview


def get_current_preview() -> str:
    """The current data as preview JSON; an empty preview when nothing is loaded."""
    frame = _state.frame
    if frame is None:
        return json.dumps({"columns": [], "rows": []})
    return _preview_json(frame)


def execute_script(code: str) -> str:
    """Runs `code` against a copy of the current data and keeps what it leaves behind.

    The code sees the copy as `df`, with `pd` and `np`, in one namespace (so `locals()` holds `df`
    too). Afterwards a DataFrame or Series left in `result` becomes the current data, otherwise
    whatever `df` then holds. An exception propagates and leaves the current data untouched.
    """
    global _state
    before = _state
    had_data = before.frame is not None
    working = before.frame.copy() if had_data else pd.DataFrame()
    namespace = {
        "__name__": "__main__",
        "__builtins__": builtins,
        "df": working,
        "pd": pd,
        "np": np,
    }
    exec(compile(code, "<script>", "exec"), namespace)
    outcome = _script_outcome(namespace)
    if not had_data and outcome is working and outcome.empty and len(outcome.columns) == 0:
        return "Script finished; there is no data loaded"
    if had_data and outcome is working and outcome.equals(before.frame):
        # Typically code that computed something but never assigned it.
        return "Script finished; the data did not change (assign the new table to `df` or `result`)"
    _state = _Table(outcome, before.source_path)
    rows, columns = outcome.shape
    return f"Script finished: {rows} rows × {columns} columns"


def save_current_data(path: str) -> str:
    """Writes the current data to `path` as .xlsx or .csv, chosen by the extension.

    The data goes to a new file in the destination folder first and is renamed over the target
    only once complete, so a failed write leaves no half-written file behind.
    """
    frame = _state.frame
    if frame is None:
        raise ValueError("There is no data to save; open a file first")
    extension = os.path.splitext(path)[1].lower()
    writers = {".xlsx": _write_xlsx, ".csv": _write_csv}
    if extension not in writers:
        raise ValueError(
            f"Cannot save as '{extension or _readable(os.path.basename(path))}': "
            "choose a file name ending in .xlsx or .csv"
        )
    table = _plain_table(frame)
    target = os.path.realpath(path)
    temporary = _create_file_beside(target, extension)
    try:
        writers[extension](table, temporary)
        if os.path.exists(target):
            shutil.copymode(target, temporary)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return f"Saved {len(table)} rows to {_readable(os.path.basename(path))}"


def get_suggested_filename() -> str:
    """The loaded file's stem plus "_result.xlsx", or a fixed name when nothing was loaded."""
    source = _state.source_path
    if not source:
        return SUGGESTED_NAME_WITHOUT_SOURCE
    stem = os.path.splitext(os.path.basename(source))[0]
    return _readable(stem) + "_result.xlsx"


# --- reading -----------------------------------------------------------------------------------


def _read_table(path: str) -> pd.DataFrame:
    # The content decides the reader, not the extension: workbooks saved under the wrong
    # extension are common, and a binary file named .csv must not be read as text.
    with open(path, "rb") as file:
        head = file.read(ENCODING_SAMPLE_BYTES)
    name = _readable(os.path.basename(path))
    if not head:
        raise ValueError(f"'{name}' is empty")
    if head.startswith(_ZIP_SIGNATURE):
        return _read_xlsx(path, name)
    if head.startswith(_COMPOUND_DOCUMENT_SIGNATURE):
        return _read_xls(path, name)
    return _read_csv(path, name, head, complete=len(head) < ENCODING_SAMPLE_BYTES)


def _read_xlsx(path: str, name: str) -> pd.DataFrame:
    try:
        return pd.read_excel(path, sheet_name=0, engine="openpyxl")
    except Exception as error:
        raise ValueError(
            f"'{name}' could not be read as an Excel workbook: {_describe(error)}"
        ) from error


def _read_xls(path: str, name: str) -> pd.DataFrame:
    # pandas refuses the packaged xlrd (it wants 2.0.1 or newer for .xls), so the sheet is read
    # with xlrd itself, its cells converted as pandas would, and pandas' own text parser builds
    # the table (header row, unnamed and duplicate columns, type inference).
    import xlrd
    from pandas.io.parsers import TextParser

    try:
        book = xlrd.open_workbook(path, on_demand=True)
        try:
            sheet = book.sheet_by_index(0)
            data = [
                [
                    _xls_cell(value, kind, book.datemode)
                    for value, kind in zip(sheet.row_values(row), sheet.row_types(row))
                ]
                for row in range(sheet.nrows)
            ]
        finally:
            book.release_resources()
    except Exception as error:
        raise ValueError(
            f"'{name}' could not be read as an Excel 97-2003 workbook: {_describe(error)}"
        ) from error
    if not data:
        return pd.DataFrame()
    return TextParser(data, header=0, skip_blank_lines=False).read()


def _xls_cell(value, kind, datemode):
    import xlrd

    if kind == xlrd.XL_CELL_DATE:
        try:
            moment = xlrd.xldate.xldate_as_datetime(value, datemode)
        except (OverflowError, ValueError, xlrd.xldate.XLDateError):
            return value
        # Excel keeps a time of day as a date on its epoch.
        if (moment.year, moment.month, moment.day) in ((1899, 12, 31), (1904, 1, 1)):
            return moment.time()
        return moment
    if kind == xlrd.XL_CELL_ERROR:
        return np.nan
    if kind == xlrd.XL_CELL_BOOLEAN:
        return bool(value)
    if kind == xlrd.XL_CELL_NUMBER and math.isfinite(value) and value == int(value):
        # Excel stores every number as a float; whole ones come back as integers.
        return int(value)
    return value


def _read_csv(path: str, name: str, head: bytes, complete: bool) -> pd.DataFrame:
    encoding = _detect_encoding(head, name, complete)
    try:
        return _parse_csv(path, encoding, head)
    except UnicodeDecodeError:
        # The sample decoded but a later part of the file does not: judge the whole file.
        with open(path, "rb") as file:
            everything = file.read()
        encoding = _detect_encoding(everything, name, complete=True)
        try:
            return _parse_csv(path, encoding, everything)
        except UnicodeDecodeError as error:
            raise ValueError(
                f"'{name}' mixes text encodings and could not be read: {error}"
            ) from error


def _detect_encoding(data: bytes, name: str, complete: bool) -> str:
    if data.startswith(codecs.BOM_UTF8):
        return "utf-8-sig"
    if data.startswith((codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)):
        return "utf-16"
    if b"\x00" in data:
        raise ValueError(f"'{name}' is not a text file")
    if not complete:
        # Cut the sample after its last line break so no multi-byte character is split; the
        # encodings considered never use the line-feed byte inside a character.
        cut = data.rfind(b"\n")
        if cut > 0:
            data = data[: cut + 1]
    try:
        codecs.getincrementaldecoder("utf-8")().decode(data, final=complete)
        return "utf-8"
    except UnicodeDecodeError:
        pass
    import charset_normalizer

    matches = list(charset_normalizer.from_bytes(data, cp_isolation=list(LEGACY_ENCODINGS)))
    if not matches:
        raise ValueError(f"'{name}' is not a text file in a known encoding")
    preference = {encoding: rank for rank, encoding in enumerate(LEGACY_ENCODINGS)}
    best = min(
        matches,
        key=lambda match: (
            round(match.chaos, 3),
            -round(match.coherence, 3),
            preference.get(match.encoding, len(preference)),
        ),
    )
    return best.encoding


def _parse_csv(path: str, encoding: str, raw_sample: bytes) -> pd.DataFrame:
    sample = raw_sample[: DELIMITER_SAMPLE_CHARACTERS * 4].decode(encoding, errors="replace")
    sample = sample[:DELIMITER_SAMPLE_CHARACTERS]
    last_break = sample.rfind("\n")
    if last_break > 0:
        sample = sample[:last_break]
    try:
        return pd.read_csv(path, sep=_sniff_delimiter(sample), encoding=encoding)
    except pd.errors.ParserError as error:
        name = _readable(os.path.basename(path))
        raise pd.errors.ParserError(
            f"'{name}' could not be read as CSV: {str(error).strip()}"
        ) from error


def _sniff_delimiter(sample: str) -> str:
    try:
        return csv.Sniffer().sniff(sample, delimiters=CANDIDATE_DELIMITERS).delimiter
    except csv.Error:
        # One column, or nothing the sniffer can decide on.
        return ","


# --- scripts -----------------------------------------------------------------------------------


def _script_outcome(namespace: dict) -> pd.DataFrame:
    result = namespace.get("result")
    if isinstance(result, pd.Series):
        return _series_table(result)
    if isinstance(result, pd.DataFrame):
        return result
    if "df" not in namespace:
        raise NameError(
            "The script removed `df` and left no DataFrame in `result`; the data was not changed"
        )
    table = namespace["df"]
    if isinstance(table, pd.Series):
        return _series_table(table)
    if not isinstance(table, pd.DataFrame):
        raise TypeError(
            f"The script left `df` as {type(table).__name__}, not a DataFrame; "
            "the data was not changed"
        )
    return table


def _series_table(series: pd.Series) -> pd.DataFrame:
    return series.to_frame(name=series.name if series.name is not None else "value")


# --- preview -----------------------------------------------------------------------------------


def _preview_json(frame: pd.DataFrame) -> str:
    table = _plain_table(frame)
    shown = table.iloc[:PREVIEW_MAX_ROWS]
    columns = [_column_name(name) for name in table.columns]
    cells = [_render_column(shown.iloc[:, position]) for position in range(shown.shape[1])]
    # Tuples go out as JSON arrays just as lists do, and zip makes them without a copy.
    rows = list(zip(*cells)) if cells else [[] for _ in range(len(shown))]
    text = json.dumps({"columns": columns, "rows": rows, "total_rows": len(table)}, ensure_ascii=False)
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        # Lone surrogates (from undecodable file names or odd data) cannot travel as UTF-8.
        text = text.encode("utf-8", "replace").decode("utf-8")
    return text


def _plain_table(frame: pd.DataFrame) -> pd.DataFrame:
    """The frame as the user sees it: a meaningful index becomes leading columns.

    A named or non-integer index (group keys, `set_index`, `value_counts`) carries data the
    user asked for; an unnamed integer index (row numbers, possibly with gaps after a filter)
    does not.
    """
    index = frame.index
    named = any(name is not None for name in index.names)
    meaningful = named or isinstance(index, pd.MultiIndex)
    if not meaningful and len(index) > 0:
        meaningful = not pd.api.types.is_integer_dtype(index.dtype)
    if not meaningful:
        return frame
    return frame.reset_index(allow_duplicates=True)


def _column_name(name) -> str:
    if isinstance(name, tuple):
        return " / ".join(part for part in (_cell_text(piece) for piece in name) if part)
    return _cell_text(name)


def _render_column(series: pd.Series) -> list:
    # A preview holds up to PREVIEW_MAX_ROWS rows: the common column kinds are turned into text a
    # column at a time, the rest value by value.
    dtype = series.dtype
    if pd.api.types.is_datetime64_any_dtype(dtype):
        return _render_datetimes(series)
    if pd.api.types.is_float_dtype(dtype):
        return _render_floats(series)
    if isinstance(dtype, np.dtype) and dtype.kind in "iu":
        return list(map(str, series.tolist()))
    values = series.tolist()
    if all(type(value) is str for value in values):
        return values
    return [_cell_text(value) for value in values]


def _render_floats(series: pd.Series) -> list:
    values = series.to_numpy(dtype="float64", na_value=np.nan)
    missing = np.isnan(values)
    present = values[~missing]
    # A float column whose every value is whole is an integer column that pandas widened to
    # hold missing values; it shows as integers.
    whole = bool(
        np.isfinite(present).all()
        and (np.abs(present) < _LARGEST_EXACT_WHOLE_FLOAT).all()
        and (present == np.floor(present)).all()
    )
    if whole:
        texts = np.where(missing, 0, values).astype(np.int64).astype(str).tolist()
    else:
        texts = list(map(_FLOAT_FORMAT.format, values.tolist()))
    for position in np.flatnonzero(missing).tolist():
        texts[position] = ""
    return texts


def _render_datetimes(series: pd.Series) -> list:
    if getattr(series.dt, "tz", None) is not None:
        return [_cell_text(value) for value in series.tolist()]
    present = series.dropna()
    parts = present.dt
    has_fraction = bool((parts.microsecond != 0).any() or (parts.nanosecond != 0).any())
    has_time = has_fraction or bool(
        ((parts.hour != 0) | (parts.minute != 0) | (parts.second != 0)).any()
    )
    if has_fraction:
        pattern = "%Y-%m-%d %H:%M:%S.%f"
    elif has_time:
        pattern = "%Y-%m-%d %H:%M:%S"
    else:
        pattern = "%Y-%m-%d"
    return [text if isinstance(text, str) else "" for text in series.dt.strftime(pattern).tolist()]


def _cell_text(value) -> str:
    if isinstance(value, str):
        return value
    if value is None or value is pd.NA or value is pd.NaT:
        return ""
    if isinstance(value, (bool, np.bool_)):
        return "True" if value else "False"
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        value = float(value)
        if math.isnan(value):
            return ""
        if math.isfinite(value) and abs(value) < _LARGEST_EXACT_WHOLE_FLOAT and value.is_integer():
            return str(int(value))
        return _float_text(value)
    if isinstance(value, datetime.datetime):
        if pd.isna(value):
            return ""
        if value.tzinfo is None and value.time() == datetime.time(0):
            return value.strftime("%Y-%m-%d")
        return value.isoformat(sep=" ")
    if isinstance(value, (datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, np.datetime64):
        return "" if np.isnat(value) else _cell_text(pd.Timestamp(value))
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    try:
        if pd.api.types.is_scalar(value) and pd.isna(value):
            return ""
    except (TypeError, ValueError):
        pass
    return str(value)


# Fifteen significant digits, as spreadsheets show them: 0.1 + 0.2 reads 0.3.
_FLOAT_FORMAT = "{:.15g}"


def _float_text(value: float) -> str:
    return _FLOAT_FORMAT.format(value)


# --- writing -----------------------------------------------------------------------------------


def _create_file_beside(target: str, extension: str) -> str:
    folder = os.path.dirname(target) or "."
    stem = os.path.splitext(os.path.basename(target))[0]
    for _ in range(16):
        # Hidden, and ending in the extension the writer checks for.
        candidate = os.path.join(folder, f".{stem}.{secrets.token_hex(6)}.partial{extension}")
        try:
            # Created like any new file (the umask applies), and never over an existing one.
            descriptor = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        except FileExistsError:
            continue
        except OSError as error:
            raise type(error)(
                error.errno, f"{error.strerror}: cannot write in the folder '{_readable(folder)}'"
            ) from None
        os.close(descriptor)
        return candidate
    raise FileExistsError(f"Cannot create a temporary file in '{_readable(folder)}'")


def _write_xlsx(table: pd.DataFrame, destination: str) -> None:
    table = table.copy(deep=False)
    for name in table.columns:
        column = table[name]
        if isinstance(column, pd.Series) and getattr(column.dtype, "tz", None) is not None:
            # Excel has no time zones: keep the wall-clock time.
            table[name] = column.dt.tz_localize(None)
    # Cell texts stay texts: a value such as "=HYPERLINK(...)" in the data must not turn into a
    # live formula (or a link) in the exported workbook.
    options = {"strings_to_formulas": False, "strings_to_urls": False}
    with pd.ExcelWriter(
        destination, engine="xlsxwriter", engine_kwargs={"options": options}
    ) as writer:
        table.to_excel(writer, index=False)


def _write_csv(table: pd.DataFrame, destination: str) -> None:
    # The byte-order mark lets Excel recognise UTF-8 (Chinese column names, accents).
    table.to_csv(destination, index=False, encoding="utf-8-sig")


# --- text helpers ------------------------------------------------------------------------------


def _readable(text: str) -> str:
    """`text` with undecodable file-name bytes made printable."""
    try:
        return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    except UnicodeEncodeError:
        return text.encode("utf-8", "replace").decode("utf-8")


def _describe(error: BaseException) -> str:
    message = str(error)
    return f"{type(error).__name__}: {message}" if message else type(error).__name__
