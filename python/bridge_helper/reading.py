"""Opening a data file as the loaded table: the file's content picks the reader.

A load either makes the new table the loaded one and returns its preview, or raises and leaves
the table loaded before as it was. A cancelled load raises KeyboardInterrupt (see progress). The
loads the user can cancel go through `changes`, which keeps the cancel away from the record.
"""

import errno
import json
import os
import stat
from typing import NamedTuple, Optional

import pandas as pd

from . import history, lazy_tables, limits, state
from .csv_reading import csv_arguments, read_csv
from .messages import readable
from .preview import preview_columns, preview_json
from .progress import UNPACKED_BYTES, Progress
from .xls_reading import read_xls, xls_sheets
from .xlsx_reading import read_xlsx, read_xlsx_natively, xlsx_sheets

_NONBLOCK = getattr(os, "O_NONBLOCK", 0)
_CLOEXEC = getattr(os, "O_CLOEXEC", 0)

# Where a table is held: in this program, on the cluster (see lazy_tables), or on the cluster when
# its file is larger than lazy_tables.threshold_bytes().
PLACE_IN_MEMORY = "memory"
PLACE_ON_CLUSTER = "cluster"
PLACE_BY_SIZE = "auto"


_ZIP_SIGNATURE = b"PK\x03\x04"
_COMPOUND_DOCUMENT_SIGNATURE = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"


def load_and_preview(
    path: str, sheet: Optional[str] = None, report=None, rows: Optional[int] = None
) -> str:
    """Reads a CSV, XLS or XLSX file, makes it the current data and returns its preview.

    `sheet` names the worksheet of a workbook to read (the first one when None); `report` is the
    progress callable described in progress.py; `rows`, when given, cuts the preview to the
    table's first `rows` rows, so the first screen can be shown before the whole preview is built
    (get_current_preview gives it whole). On any failure, and when cancelled, the previous current
    data stays as it was.
    """
    return _load(path, sheet, report, preview_json, rows)


def load_and_preview_columns(
    path: str, sheet: Optional[str] = None, report=None, rows: Optional[int] = None
) -> tuple:
    """As load_and_preview, with the preview handed back as columns (see preview_columns)."""
    return _load(path, sheet, report, preview_columns, rows)


def get_workbook_sheets() -> str:
    """The worksheets of the loaded workbook as JSON: {"sheets": [{"name", "hidden"}, ...],
    "current": position of the loaded one, "path": the workbook's file}; no sheets, current -1
    and no path for anything else."""
    return json.dumps(sheets_of(state.current()), ensure_ascii=False)


def sheets_of(table: state.Table) -> dict:
    """The worksheets `table` came from, as get_workbook_sheets describes them."""
    return {
        "sheets": [{"name": name, "hidden": hidden} for name, hidden in table.sheets],
        "current": -1 if table.sheet is None else table.sheet,
        "path": table.source_path if table.sheets else "",
    }


class Loaded(NamedTuple):
    frame: pd.DataFrame
    sheets: tuple = ()
    sheet: Optional[int] = None
    # How pandas' own readers give the same table: {"reader": "csv" or "excel", "path": ...,
    # and the reader's keyword arguments}.
    source: Optional[dict] = None


def _load(path: str, sheet: Optional[str], report, preview_of, rows: Optional[int]):
    """Reads the file, makes it the current data and returns `preview_of` its first `rows` rows
    (as many as a preview holds when None); on a failure the current data stays as it was."""
    step, preview = prepared_load(path, sheet, report, preview_of, rows)
    history.commit(step)
    return preview


def prepared_load(
    path: str,
    sheet: Optional[str],
    report,
    preview_of,
    rows: Optional[int],
    place: str = PLACE_BY_SIZE,
):
    """The step that makes the file's table current, not yet committed (see history.prepare), and
    `preview_of` its first `rows` rows. Raises on a failure, and KeyboardInterrupt once cancelled
    through `report`. `place` says where the table is held (see read_table)."""
    progress = Progress(report)
    try:
        loaded = read_table(path, sheet, progress, place)
        preview = preview_of(loaded.frame, rows)
    except Exception:
        # A parser may turn the cancel into an error of its own (pandas' CSV parser sometimes
        # reports only that a read failed): once cancelled, the load ends as cancelled.
        progress.check()
        raise
    # The last moment a cancel can stop the load: nothing calls the report after this.
    progress.check()
    step = history.prepare(
        state.current(),
        state.Table(loaded.frame, path, loaded.sheets, loaded.sheet),
        readable(os.path.basename(path)),
        source=loaded.source,
        share_columns=False,
    )
    return step, preview


def peek_table(path: str, sheet: Optional[str] = None, rows: int = 200):
    """The first `rows` rows of a text file or an .xlsx worksheet, read before the whole of it, as
    preview_columns gives them; None for a file that cannot be read so (an .xls workbook, a sheet
    the native reader leaves to openpyxl; the whole read then shows it or says why). Changes
    nothing: the load that follows makes the table current."""
    try:
        name = readable(os.path.basename(path))
        head = _read_head_of_regular_file(path, name)
        if not head or head.startswith(_COMPOUND_DOCUMENT_SIGNATURE):
            return None
        if head.startswith(_ZIP_SIGNATURE):
            position = _sheet_position(tuple(xlsx_sheets(path, name)), sheet, name)
            frame = read_xlsx_natively(path, name, position, rows=rows)
        elif sheet is None:
            frame, _ = read_csv(
                path, name, head, complete=len(head) < limits.ENCODING_SAMPLE_BYTES, rows=rows
            )
        else:
            return None
        return None if frame is None else preview_columns(frame)
    except Exception:
        return None


def read_table(
    path: str,
    sheet: Optional[str] = None,
    progress: Progress = Progress(),
    place: str = PLACE_BY_SIZE,
) -> Loaded:
    """The file's table, read by the reader its content calls for. A text file goes to the
    cluster as `place` says; a workbook is always read here (a sheet holds at most a million
    rows)."""
    # The content decides the reader, not the extension: workbooks saved under the wrong
    # extension are common, and a binary file named .csv must not be read as text.
    name = readable(os.path.basename(path))
    head = _read_head_of_regular_file(path, name)
    if not head:
        raise ValueError(f"'{name}' is empty")
    if head.startswith(_ZIP_SIGNATURE):
        sheets = tuple(xlsx_sheets(path, name))
        position = _sheet_position(sheets, sheet, name)
        frame = read_xlsx(path, name, position, progress.with_unit(UNPACKED_BYTES))
        source = _excel_source(path, sheets, position, engine="openpyxl")
        return Loaded(frame, sheets, position, source)
    if head.startswith(_COMPOUND_DOCUMENT_SIGNATURE):
        sheets = tuple(xls_sheets(path, name))
        position = _sheet_position(sheets, sheet, name)
        frame = read_xls(path, name, position, progress)
        return Loaded(frame, sheets, position, _excel_source(path, sheets, position))
    if sheet is not None:
        raise ValueError(f"'{name}' is not a workbook and has no sheet '{sheet}'")
    if _on_cluster(path, place):
        arguments = csv_arguments(name, head, complete=len(head) < limits.ENCODING_SAMPLE_BYTES)
        frame, keywords = lazy_tables.read_csv(path, name, arguments, progress)
        return Loaded(frame, source={"reader": "dask_csv", "path": path, **keywords})
    frame, arguments = read_csv(
        path, name, head, complete=len(head) < limits.ENCODING_SAMPLE_BYTES, progress=progress
    )
    return Loaded(frame, source={"reader": "csv", "path": path, **arguments})


def _on_cluster(path: str, place: str) -> bool:
    if place == PLACE_ON_CLUSTER:
        return True
    if place == PLACE_IN_MEMORY:
        return False
    return lazy_tables.opens_on_cluster(os.path.getsize(path))


def _excel_source(path: str, sheets: tuple, position: int, **arguments) -> dict:
    # By name: sheet positions in pandas and here agree, but a name says which sheet it is.
    return {"reader": "excel", "path": path, "sheet_name": sheets[position][0], **arguments}


def _sheet_position(sheets: tuple, sheet: Optional[str], name: str) -> int:
    if sheet is None:
        return 0
    for position, (sheet_name, _hidden) in enumerate(sheets):
        if sheet_name == sheet:
            return position
    raise ValueError(f"'{name}' has no sheet '{sheet}'")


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
        return file.read(limits.ENCODING_SAMPLE_BYTES)
