"""Table engine behind Vellora's data pane.

The application's embedded interpreter calls the public functions below. The loaded table lives
only here, as the module's current data; the application keeps nothing but the preview these
functions hand back: as JSON text, or, from the two `_columns` variants, as whole columns that the
application reads without a text in between (a large preview moves several times faster). Every
function either returns its result or raises: the application turns a raise into its own error
text, so messages raised here are written for the user to read.

Several calls may be in flight at once on different threads (a save while a script runs, say).
Each call therefore works on the data it found when it started and publishes its outcome with one
assignment of `_state`, so a reader never sees a half-made change.
"""

from __future__ import annotations

import builtins
import codecs
import csv
import datetime
import errno
import json
import logging
import math
import os
import re
import secrets
import shutil
import stat
import time
import zipfile
import zlib
from dataclasses import dataclass
from typing import Optional

import numpy as np
import pandas as pd

try:
    import fcntl
except ImportError:  # Windows
    fcntl = None

_NONBLOCK = getattr(os, "O_NONBLOCK", 0)
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
_CLOEXEC = getattr(os, "O_CLOEXEC", 0)

# The grid lays out only the rows in view, so a preview can carry a large table whole; beyond this
# many rows it carries the first ones, and `total_rows` tells how many the table holds.
PREVIEW_MAX_ROWS = 100_000

# The page also lays out every column and every character it is given: 10,000 columns or one 50 MB
# cell take the web view to gigabytes. The preview keeps at most this many columns (the footer
# says how many more the table has) and cuts each cell's text to this many characters, the last
# one an ellipsis. Scripts and exports still see the whole table.
PREVIEW_MAX_COLUMNS = 500
PREVIEW_MAX_CELL_CHARS = 2000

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

# Workbooks are refused past these sizes (counted cells, declared unpacked bytes, unpacked bytes
# per packed byte of a large part); a genuine 1,000,000 × 100 workbook stays within them.
WORKBOOK_MAX_CELLS = 150_000_000
WORKBOOK_MAX_UNCOMPRESSED_BYTES = 8 * 1024**3
WORKBOOK_MAX_EXPANSION_RATIO = 250

_ZIP_SIGNATURE = b"PK\x03\x04"
_COMPOUND_DOCUMENT_SIGNATURE = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
_LARGEST_EXACT_WHOLE_FLOAT = 2.0**53


@dataclass(frozen=True)
class _Table:
    frame: Optional[pd.DataFrame] = None
    source_path: Optional[str] = None


_state = _Table()
_log = logging.getLogger("bridge_helper")


# --- the application's calls -------------------------------------------------------------------


def load_and_preview(path: str) -> str:
    """Reads a CSV, XLS or XLSX file, makes it the current data and returns its preview.

    On any failure the previous current data stays as it was.
    """
    return _load(path, _preview_json)


def get_current_preview() -> str:
    """The current data as preview JSON; an empty preview when nothing is loaded."""
    frame = _state.frame
    return _EMPTY_PREVIEW if frame is None else _preview_json(frame)


def load_and_preview_columns(path: str) -> tuple:
    """As load_and_preview, with the preview handed back as columns (see _preview_columns)."""
    return _load(path, _preview_columns)


def get_current_preview_columns() -> tuple:
    """As get_current_preview, with the preview handed back as columns (see _preview_columns)."""
    frame = _state.frame
    return (_EMPTY_PREVIEW, 0, []) if frame is None else _preview_columns(frame)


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
    rows, columns = outcome.shape
    status = f"Script finished: {rows} rows × {columns} columns"
    # Publishing is the last step: a stop that arrives after it cannot be raised before the return,
    # so a run reported as stopped never changed the data.
    _state = _Table(outcome, before.source_path)
    return status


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
    if extension == ".xlsx":
        _refuse_text_too_long_for_excel(table, _readable(os.path.basename(path)))
    target = os.path.realpath(path)
    if os.path.isdir(target):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), _readable(path))
    folder = os.path.dirname(target) or "."
    _remove_stale_temporary_files(folder)
    temporary, lock = _create_file_beside(folder, extension)
    try:
        writers[extension](table, temporary)
        if os.path.exists(target):
            shutil.copymode(target, temporary)
        _sync_file(temporary)
        os.replace(temporary, target)
        _sync_folder(folder)
    except OSError as error:
        _discard(temporary)
        if error.filename is not None and os.path.basename(str(error.filename)).startswith(
            _TEMPORARY_PREFIX
        ):
            # The user chose the target; the temporary name means nothing to them.
            raise type(error)(error.errno, error.strerror, _readable(path)) from None
        raise
    except BaseException:
        _discard(temporary)
        raise
    finally:
        os.close(lock)
    return f"Saved {len(table)} rows to {_readable(os.path.basename(path))}"


def get_suggested_filename() -> str:
    """The loaded file's stem plus "_result.xlsx", or a fixed name when nothing was loaded."""
    source = _state.source_path
    if not source:
        return SUGGESTED_NAME_WITHOUT_SOURCE
    stem = os.path.splitext(os.path.basename(source))[0]
    return _readable(stem) + "_result.xlsx"


# --- reading -----------------------------------------------------------------------------------


_EMPTY_PREVIEW = json.dumps({"columns": [], "rows": []})


def _load(path: str, preview_of):
    """Reads the file, makes it the current data and returns `preview_of` it; on a failure the
    current data stays as it was."""
    global _state
    frame = _read_table(path)
    preview = preview_of(frame)
    _state = _Table(frame, path)
    return preview


def _read_table(path: str) -> pd.DataFrame:
    # The content decides the reader, not the extension: workbooks saved under the wrong
    # extension are common, and a binary file named .csv must not be read as text.
    name = _readable(os.path.basename(path))
    head = _read_head_of_regular_file(path, name)
    if not head:
        raise ValueError(f"'{name}' is empty")
    if head.startswith(_ZIP_SIGNATURE):
        return _read_xlsx(path, name)
    if head.startswith(_COMPOUND_DOCUMENT_SIGNATURE):
        return _read_xls(path, name)
    return _read_csv(path, name, head, complete=len(head) < ENCODING_SAMPLE_BYTES)


def _read_head_of_regular_file(path: str, name: str) -> bytes:
    # Opened without blocking and checked before reading: opening a FIFO for reading waits for a
    # writer forever, and a device such as /dev/zero never ends.
    descriptor = os.open(path, os.O_RDONLY | _NONBLOCK | _CLOEXEC)
    try:
        mode = os.fstat(descriptor).st_mode
        if stat.S_ISDIR(mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        if not stat.S_ISREG(mode):
            raise ValueError(f"'{name}' is not a regular file")
    except BaseException:
        os.close(descriptor)
        raise
    with open(descriptor, "rb") as file:
        return file.read(ENCODING_SAMPLE_BYTES)


def _read_xlsx(path: str, name: str) -> pd.DataFrame:
    # The native reader applies the workbook limits itself while it streams; what it leaves to
    # openpyxl is checked before openpyxl, which trusts a sheet's extent, sees it.
    frame = _read_xlsx_natively(path, name)
    if frame is not None:
        return frame
    _check_workbook_limits(path)
    try:
        return pd.read_excel(path, sheet_name=0, engine="openpyxl")
    except Exception as error:
        raise ValueError(
            f"'{name}' could not be read as an Excel workbook: {_describe(error)}"
        ) from error


def _read_xlsx_natively(path: str, name: str) -> Optional[pd.DataFrame]:
    """The first sheet through the native reader, or None where it leaves the file to openpyxl.

    The reader hands over whole columns with the cell values openpyxl would give, and pandas' own
    parser turns them into the table exactly as read_excel does (header names, type inference,
    missing values), without a Python call per cell.
    """
    try:
        import xlsx_native
    except ImportError as error:
        _log.debug(
            "native .xlsx reader not available (%s); reading '%s' with openpyxl", error, name
        )
        return None
    try:
        header, columns, rows = xlsx_native.read_first_sheet(
            path,
            WORKBOOK_MAX_CELLS,
            WORKBOOK_MAX_UNCOMPRESSED_BYTES,
            float(WORKBOOK_MAX_EXPANSION_RATIO),
        )
    except xlsx_native.LimitExceeded as error:
        raise ValueError(f"'{name}' is too large to open: {error}") from None
    except xlsx_native.Unsupported as error:
        _log.debug("native .xlsx reader left '%s' to openpyxl: %s", name, error)
        return None
    try:
        return _frame_from_columns(header, columns, rows)
    except MemoryError:
        raise
    except Exception as error:  # pandas internals moved: the documented path still works
        _log.debug("native .xlsx table for '%s' not built (%s); using openpyxl", name, error)
        return None


def _frame_from_columns(header: list, columns: list, rows: int) -> pd.DataFrame:
    from pandas.io.parsers import TextParser

    if not header:
        return pd.DataFrame()
    # The same parser settings read_excel uses; reading the header alone names the columns.
    reader = TextParser([header], header=0, skip_blank_lines=False)
    named = reader.read()
    if rows == 0:
        return named
    names = list(named.columns)
    if len(names) != len(columns):
        raise ValueError("column names and columns differ in number")
    data = {}
    for column_name, (kind, values) in zip(names, columns):
        if kind == "int":
            array = np.frombuffer(values, dtype=np.int64)
        elif kind == "float":
            array = np.frombuffer(values, dtype=np.float64)
        else:
            array = np.empty(rows, dtype=object)
            array[:] = values
        data[column_name] = array
    converted = reader._engine._convert_data(data)
    return pd.DataFrame(converted, columns=names, index=pd.RangeIndex(rows))


# --- workbook limits ---------------------------------------------------------------------------


# A reader materialises a sheet's whole extent (from A1 to its farthest cell), so one cell at
# XFD1048576 costs 1.7e10 cells, and a workbook is a zip whose parts may inflate a thousandfold.
# Small parts (styles, a short sheet) may pack far better than the ratio without costing anything.
_EXPANSION_GRACE_BYTES = 1024**2
# A zip's list of parts is read whole; genuine workbooks have a few dozen.
_WORKBOOK_MAX_PARTS = 10_000


def _too_large(name: str, reason: str) -> ValueError:
    return ValueError(f"'{name}' is too large to open: {reason}")


def _check_workbook_limits(path: str) -> None:
    """Refuses a workbook whose reading would cost more than the WORKBOOK_* limits allow.

    For an .xlsx (a zip) the parts' declared sizes and packing ratios are checked first, then each
    XML part is streamed once to find the extent its cells really span: the `dimension` element
    is not trusted, and the bytes actually unpacked are counted, not the declared ones. An .xls
    cannot be packed, so its size on disk bounds what is read; its sheet's extent is checked
    before the table is built (`_check_sheet_extent`). Raises ValueError with "... is too large
    to open: ..." past a limit; other trouble is left to the reader to report.
    """
    name = _readable(os.path.basename(path))
    try:
        archive = zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError, ValueError):
        return
    with archive:
        parts = archive.infolist()
        if len(parts) > _WORKBOOK_MAX_PARTS:
            raise _too_large(
                name, f"it holds {len(parts):,} parts (the limit is {_WORKBOOK_MAX_PARTS:,})"
            )
        declared = sum(part.file_size for part in parts)
        packed = sum(part.compress_size for part in parts)
        if declared > WORKBOOK_MAX_UNCOMPRESSED_BYTES:
            raise _too_large(
                name,
                f"it unpacks to {declared:,} bytes (the limit is {WORKBOOK_MAX_UNCOMPRESSED_BYTES:,})",
            )
        for part, size, packed_size in [
            (part, part.file_size, part.compress_size) for part in parts
        ] + [(None, declared, packed)]:
            if size > _EXPANSION_GRACE_BYTES and size > WORKBOOK_MAX_EXPANSION_RATIO * max(
                packed_size, 1
            ):
                what = "it" if part is None else f"its part '{_readable(part.filename)}'"
                raise _too_large(
                    name,
                    f"{what} expands {size // max(packed_size, 1):,} times when unpacked "
                    f"(the limit is {WORKBOOK_MAX_EXPANSION_RATIO})",
                )
        unpacked = 0
        try:
            for part in parts:
                unpacked = _check_part_extent(archive, part, name, unpacked)
        except (
            zipfile.BadZipFile,
            zlib.error,
            EOFError,
            OSError,
            RuntimeError,
            NotImplementedError,
        ):
            # A damaged or encrypted part: the reader says what is wrong with it, and zipfile
            # never unpacks more than a part declares.
            return


_SHEET_DATA = re.compile(rb"<([A-Za-z_][\w.-]*:)?sheetData[\s/>]")
_PART_CHUNK_BYTES = 4 * 1024**2
# A row longer than this (16,384 cells of a few hundred bytes each fit easily) is not a sheet.
_LONGEST_ROW_BYTES = 64 * 1024**2


class _SheetTags:
    """Byte patterns for the rows and cells of a sheet whose elements carry `prefix`.

    Counting tags is a plain byte search; reading places is a regular expression, first in the
    form nearly every writer uses (r="..." as the first attribute), and in the general form only
    for a stretch where the first does not account for every tag.
    """

    def __init__(self, prefix: bytes):
        endings = (b" ", b">", b"/>", b"\t", b"\n", b"\r")
        self.cell_starts = [b"<" + prefix + b"c" + ending for ending in endings]
        self.row_starts = [b"<" + prefix + b"row" + ending for ending in endings]
        self.row_end = b"</" + prefix + b"row>"
        p = re.escape(prefix)
        place = rb"\s[^>]*?\br\s*=\s*[\"']\$?"
        self.quick_column = re.compile(rb"<" + p + rb'c r="([A-Z]{1,3})')
        self.quick_cell_row = re.compile(rb"<" + p + rb'c r="[A-Z]{1,3}(\d+)')
        self.quick_row = re.compile(rb"<" + p + rb'row r="(\d+)')
        self.column = re.compile(rb"<" + p + rb"c" + place + rb"([A-Za-z]{1,4})\$?\d")
        self.cell_row = re.compile(rb"<" + p + rb"c" + place + rb"[A-Za-z]{1,4}\$?(\d+)")
        self.row = re.compile(rb"<" + p + rb"row" + place + rb"(\d+)")

    def count(self, data: bytes, starts: list) -> int:
        return sum(data.count(start) for start in starts)

    def places(self, data: bytes, quick, general, expected: int) -> list:
        found = quick.findall(data)
        return found if len(found) >= expected else general.findall(data)


def _column_number(letters: bytes) -> int:
    number = 0
    for letter in letters.upper():
        number = number * 26 + (letter - ord("A") + 1)
    return number


def _check_part_extent(
    archive: zipfile.ZipFile, part: zipfile.ZipInfo, name: str, unpacked: int
) -> int:
    """Streams one part and refuses it when its cells span more than WORKBOOK_MAX_CELLS.

    Cells and rows usually name their place (r="CV1000000"); those that do not follow the one
    before, so they widen the extent by their count. Parts without sheet data are only unpacked
    and searched for it. Returns the bytes unpacked so far.
    """
    tags = None
    highest_row = 0
    highest_column = 0
    unnumbered_rows = 0
    widest_unnumbered_row = 0
    cells = 0
    carry = b""
    with archive.open(part) as stream:
        while True:
            chunk = stream.read(_PART_CHUNK_BYTES)
            unpacked += len(chunk)
            if unpacked > WORKBOOK_MAX_UNCOMPRESSED_BYTES:
                raise _too_large(
                    name, f"it unpacks to more than {WORKBOOK_MAX_UNCOMPRESSED_BYTES:,} bytes"
                )
            data = carry + chunk
            if tags is None:
                found = _SHEET_DATA.search(data)
                if not found:
                    if not chunk:
                        return unpacked
                    carry = data[-256:]
                    continue
                tags = _SheetTags(found.group(1) or b"")
                data = data[found.end() :]
            if chunk:
                # Whole rows only, so a row's unnumbered cells are counted together.
                cut = data.rfind(tags.row_end)
                if cut >= 0:
                    cut += len(tags.row_end)
                elif len(data) > _LONGEST_ROW_BYTES:
                    cut = data.rfind(b">") + 1
                else:
                    cut = 0
                data, carry = data[:cut], data[cut:]
                if len(carry) > _LONGEST_ROW_BYTES:
                    raise _too_large(
                        name,
                        f"a row of '{_readable(part.filename)}' is longer than "
                        f"{_LONGEST_ROW_BYTES:,} bytes",
                    )
            if data:
                row_count = tags.count(data, tags.row_starts)
                numbered_rows = tags.places(data, tags.quick_row, tags.row, row_count)
                if numbered_rows:
                    highest_row = max(highest_row, max(map(int, set(numbered_rows))))
                unnumbered_rows += max(row_count - len(numbered_rows), 0)
                cell_count = tags.count(data, tags.cell_starts)
                cells += cell_count
                columns = tags.places(data, tags.quick_column, tags.column, cell_count)
                if columns:
                    highest_column = max(highest_column, max(map(_column_number, set(columns))))
                cell_rows = tags.places(data, tags.quick_cell_row, tags.cell_row, cell_count)
                if cell_rows:
                    highest_row = max(highest_row, max(map(int, set(cell_rows))))
                if cell_count > len(columns):
                    widest_unnumbered_row = max(
                        widest_unnumbered_row, _widest_unnumbered_row(data, tags)
                    )
                extent_rows = highest_row + unnumbered_rows
                extent_columns = highest_column + widest_unnumbered_row
                if cells > WORKBOOK_MAX_CELLS or extent_rows * extent_columns > WORKBOOK_MAX_CELLS:
                    raise _too_large(
                        name,
                        f"its sheet spans {extent_rows:,} rows × {extent_columns:,} columns "
                        f"({max(cells, extent_rows * extent_columns):,} cells; "
                        f"the limit is {WORKBOOK_MAX_CELLS:,})",
                    )
            if not chunk:
                return unpacked


def _widest_unnumbered_row(data: bytes, tags: _SheetTags) -> int:
    widest = 0
    for row in data.split(tags.row_end):
        unnumbered = tags.count(row, tags.cell_starts) - len(tags.column.findall(row))
        widest = max(widest, unnumbered)
    return widest


def _check_sheet_extent(name: str, rows: int, columns: int, present: int) -> None:
    if present > WORKBOOK_MAX_CELLS or rows * columns > WORKBOOK_MAX_CELLS:
        raise _too_large(
            name,
            f"its sheet spans {rows:,} rows × {columns:,} columns "
            f"({max(present, rows * columns):,} cells; the limit is {WORKBOOK_MAX_CELLS:,})",
        )


def _read_xls(path: str, name: str) -> pd.DataFrame:
    # pandas refuses the packaged xlrd (it wants 2.0.1 or newer for .xls), so the sheet is read
    # with xlrd itself, its cells converted as pandas would, and pandas' own text parser builds
    # the table (header row, unnamed and duplicate columns, type inference).
    import xlrd
    from pandas.io.parsers import TextParser

    _check_workbook_limits(path)

    def unreadable(error):
        return ValueError(
            f"'{name}' could not be read as an Excel 97-2003 workbook: {_describe(error)}"
        )

    try:
        # Ragged rows keep what the sheet holds; padding every row to the widest would already
        # materialise the extent that the limits are there to check.
        book = xlrd.open_workbook(path, on_demand=True, ragged_rows=True)
    except Exception as error:
        raise unreadable(error) from error
    try:
        try:
            sheet = book.sheet_by_index(0)
            present = sum(sheet.row_len(row) for row in range(sheet.nrows))
        except Exception as error:
            raise unreadable(error) from error
        _check_sheet_extent(name, sheet.nrows, sheet.ncols, present)
        try:
            width = sheet.ncols
            data = [
                [
                    _xls_cell(value, kind, book.datemode)
                    for value, kind in zip(sheet.row_values(row), sheet.row_types(row))
                ]
                + [""] * (width - sheet.row_len(row))
                for row in range(sheet.nrows)
            ]
        except Exception as error:
            raise unreadable(error) from error
    finally:
        book.release_resources()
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
    if not complete and encoding != "utf-16":
        # The sample was free of NUL bytes; the rest must be too, or the parser would quietly
        # turn such a byte into a missing value.
        _refuse_nul_bytes(path, name, start=len(head))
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


def _refuse_nul_bytes(path: str, name: str, start: int) -> None:
    with open(path, "rb") as file:
        file.seek(start)
        while chunk := file.read(4 * 1024**2):
            if b"\x00" in chunk:
                raise ValueError(f"'{name}' is not a text file")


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
    shown = table.iloc[:PREVIEW_MAX_ROWS, :PREVIEW_MAX_COLUMNS]
    preview = _preview_outline(table, shown)
    cells = [
        _shortened_all(_render_column(shown.iloc[:, position]))
        for position in range(shown.shape[1])
    ]
    # Tuples go out as JSON arrays just as lists do, and zip makes them without a copy.
    preview["rows"] = list(zip(*cells)) if cells else [[] for _ in range(len(shown))]
    return _utf8_safe(json.dumps(preview, ensure_ascii=False))


def _preview_columns(frame: pd.DataFrame) -> tuple:
    """The preview the JSON text describes, as `(outline, row_count, columns)` for the application
    to read without a text in between.

    `outline` is preview JSON whose `rows` is empty. `columns` holds one `(kind, data)` per column:
    "text" with the list of cell texts; "int" with the values as native int64 bytes; "float" with
    native float64 bytes, each shown with 15 significant digits; "whole" with float64 bytes of a
    column whose values are all whole, shown as integers. A NaN shows as the empty text.
    """
    table = _plain_table(frame)
    shown = table.iloc[:PREVIEW_MAX_ROWS, :PREVIEW_MAX_COLUMNS]
    outline = _preview_outline(table, shown)
    outline["rows"] = []
    columns = [_column_part(shown.iloc[:, position]) for position in range(shown.shape[1])]
    return (_utf8_safe(json.dumps(outline, ensure_ascii=False)), len(shown), columns)


def _preview_outline(table: pd.DataFrame, shown: pd.DataFrame) -> dict:
    columns = [_shortened(_column_name(name)) for name in shown.columns]
    outline = {"columns": columns, "rows": None, "total_rows": len(table)}
    if table.shape[1] > len(columns):
        # Only when columns were left out, for the footer to say how many.
        outline["total_columns"] = table.shape[1]
    return outline


def _column_part(series: pd.Series) -> tuple:
    dtype = series.dtype
    if pd.api.types.is_float_dtype(dtype):
        values = series.to_numpy(dtype="float64", na_value=np.nan)
        kind = "whole" if _whole_floats(values) else "float"
        return (kind, np.ascontiguousarray(values).tobytes())
    # uint64 past the int64 range has no int64 bytes.
    if isinstance(dtype, np.dtype) and (
        dtype.kind == "i" or (dtype.kind == "u" and dtype.itemsize < 8)
    ):
        return ("int", series.to_numpy(dtype="int64").tobytes())
    return ("text", _shortened_all(_render_column(series)))


def _utf8_safe(text: str) -> str:
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        # Lone surrogates (from undecodable file names or odd data) cannot travel as UTF-8.
        text = text.encode("utf-8", "replace").decode("utf-8")
    return text


def _shortened(text: str) -> str:
    if len(text) <= PREVIEW_MAX_CELL_CHARS:
        return text
    return text[: PREVIEW_MAX_CELL_CHARS - 1] + "…"


def _shortened_all(texts: list) -> list:
    """`texts` with each one cut as _shortened cuts it; the list itself when none is too long."""
    if max(map(len, texts), default=0) <= PREVIEW_MAX_CELL_CHARS:
        return texts
    return [_shortened(text) for text in texts]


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
    if _whole_floats(values):
        texts = np.where(missing, 0, values).astype(np.int64).astype(str).tolist()
    else:
        texts = list(map(_FLOAT_FORMAT.format, values.tolist()))
    for position in np.flatnonzero(missing).tolist():
        texts[position] = ""
    return texts


def _whole_floats(values: np.ndarray) -> bool:
    # A float column whose every value is whole is an integer column that pandas widened to hold
    # missing values; it shows as integers.
    present = values[~np.isnan(values)]
    return bool(
        np.isfinite(present).all()
        and (np.abs(present) < _LARGEST_EXACT_WHOLE_FLOAT).all()
        and (present == np.floor(present)).all()
    )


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


# Temporary export files: hidden, short whatever the target's name (so a target name near the
# file system's 255-byte limit still works), and recognisable, so that the leftovers of an export
# that was killed midway can be removed by the next export to the same folder.
_TEMPORARY_PREFIX = ".vellora-export-"
_TEMPORARY_NAME = re.compile(r"\.vellora-export-[0-9a-f]{12}(?:\.xlsx|\.csv)\Z")
# The names earlier versions used: ".<target's stem>.<12 hex digits>.partial.<extension>".
_EARLIER_TEMPORARY_NAME = re.compile(r"\..*\.[0-9a-f]{12}\.partial\.(?:xlsx|csv)\Z", re.DOTALL)
# A temporary file whose lock is free but that was touched this recently may belong to an export
# that has just created it and not yet locked it.
_STALE_AFTER_SECONDS = 60


def _create_file_beside(folder: str, extension: str) -> tuple:
    """A new temporary file in `folder` and a descriptor holding its lock.

    The lock (flock) lasts as long as the descriptor is open, in this process or any other, and
    ends by itself when the process dies: a temporary file whose lock is free is a leftover.
    """
    for _ in range(16):
        # Ending in the extension the writer checks for.
        candidate = os.path.join(folder, f"{_TEMPORARY_PREFIX}{secrets.token_hex(6)}{extension}")
        try:
            # Created like any new file (the umask applies), and never over an existing one.
            descriptor = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _CLOEXEC, 0o666)
        except FileExistsError:
            continue
        except OSError as error:
            raise type(error)(
                error.errno, f"{error.strerror}: cannot write in the folder '{_readable(folder)}'"
            ) from None
        if fcntl is not None:
            fcntl.flock(descriptor, fcntl.LOCK_EX)
        return candidate, descriptor
    raise FileExistsError(f"Cannot create a temporary file in '{_readable(folder)}'")


def _remove_stale_temporary_files(folder: str) -> None:
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if not (_TEMPORARY_NAME.match(name) or _EARLIER_TEMPORARY_NAME.match(name)):
            continue
        candidate = os.path.join(folder, name)
        try:
            descriptor = os.open(candidate, os.O_RDONLY | _NONBLOCK | _NOFOLLOW | _CLOEXEC)
        except OSError:
            continue
        try:
            details = os.fstat(descriptor)
            if (
                not stat.S_ISREG(details.st_mode)
                or time.time() - details.st_mtime < _STALE_AFTER_SECONDS
            ):
                continue
            if fcntl is not None:
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            # Without flock (Windows), a file still open in a running export cannot be removed.
            os.unlink(candidate)
        except OSError:
            continue  # held by a running export, or already gone
        finally:
            os.close(descriptor)


def _sync_file(path: str) -> None:
    # The data must be on the disk before the rename makes it the target, and the rename itself
    # must be, before the export counts as done.
    descriptor = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _sync_folder(folder: str) -> None:
    try:
        _sync_file(folder)
    except OSError:
        pass  # folders cannot be opened for syncing everywhere (Windows); the data is synced


def _discard(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


# The most characters an Excel cell holds; longer texts fit only in a CSV.
EXCEL_MAX_CELL_CHARS = 32_767


def _refuse_text_too_long_for_excel(table: pd.DataFrame, name: str) -> None:
    # The writer would cut such a text short without a word; a damaged copy is worse than none.
    def refuse(where: str, length: int):
        raise ValueError(
            f"Cannot save '{name}' as Excel: {where} holds {length:,} characters, more than the "
            f"{EXCEL_MAX_CELL_CHARS:,} an Excel cell can hold; save as CSV to keep it whole"
        )

    for position, label in enumerate(table.columns):
        title = _column_name(label)
        if len(title) > EXCEL_MAX_CELL_CHARS:
            refuse(f"the name of column {position + 1}", len(title))
    first_text_longer_than = _text_length_scan()
    for position in range(table.shape[1]):
        column = table.iloc[:, position]
        if not (
            pd.api.types.is_object_dtype(column.dtype) or pd.api.types.is_string_dtype(column.dtype)
        ):
            continue
        found = first_text_longer_than(column.tolist(), EXCEL_MAX_CELL_CHARS)
        if found is not None:
            row, length = found
            # The header takes the sheet's first row.
            reference = f"{_column_letters(position + 1)}{row + 2}"
            refuse(
                f"cell {reference} (row {row + 1:,} of column '{_column_name(table.columns[position])}')",
                length,
            )


def _text_length_scan():
    # A million-row column takes a second per column in Python; the native module scans it at
    # memory speed.
    try:
        import xlsx_native

        return xlsx_native.first_text_longer_than
    except (ImportError, AttributeError):
        return _first_text_longer_than


def _first_text_longer_than(values: list, limit: int) -> Optional[tuple]:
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


def _write_xlsx(table: pd.DataFrame, destination: str) -> None:
    table = table.copy(deep=False)
    for name in table.columns:
        column = table[name]
        if isinstance(column, pd.Series) and getattr(column.dtype, "tz", None) is not None:
            # Excel has no time zones: keep the wall-clock time.
            table[name] = column.dt.tz_localize(None)
    if _write_xlsx_natively(table, destination):
        return
    # Cell texts stay texts: a value such as "=HYPERLINK(...)" in the data must not turn into a
    # live formula (or a link) in the exported workbook.
    options = {"strings_to_formulas": False, "strings_to_urls": False}
    with pd.ExcelWriter(
        destination, engine="xlsxwriter", engine_kwargs={"options": options}
    ) as writer:
        table.to_excel(writer, index=False)


def _write_xlsx_natively(table: pd.DataFrame, destination: str) -> bool:
    """Writes `table` as pandas' Excel export would, column arrays straight into libxlsxwriter.

    Texts are always written as texts, never as formulas or links. False where the table is left to
    pandas (no native writer, several header rows, more than a sheet holds, odd texts).
    """
    try:
        import xlsx_native
    except ImportError as error:
        _log.debug("native .xlsx writer not available (%s); writing with pandas", error)
        return False
    rows, width = table.shape
    if isinstance(table.columns, pd.MultiIndex) or rows >= 1_048_576 or width > 16_384:
        return False
    specs = [_native_column(table.iloc[:, position]) for position in range(width)]
    try:
        xlsx_native.write_table(destination, list(table.columns), specs, rows, _excel_scalar)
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
