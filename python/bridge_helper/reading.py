"""Opening a data file as the loaded table: the file's content picks the reader.

A load either makes the new table the loaded one and returns its preview, or raises and leaves
the table loaded before as it was.
"""

import errno
import os
import stat

import pandas as pd

from . import history, limits, state
from .csv_reading import read_csv
from .messages import readable
from .preview import preview_columns, preview_json
from .xls_reading import read_xls
from .xlsx_reading import read_xlsx

_NONBLOCK = getattr(os, "O_NONBLOCK", 0)
_CLOEXEC = getattr(os, "O_CLOEXEC", 0)

_ZIP_SIGNATURE = b"PK\x03\x04"
_COMPOUND_DOCUMENT_SIGNATURE = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"


def load_and_preview(path: str) -> str:
    """Reads a CSV, XLS or XLSX file, makes it the current data and returns its preview.

    On any failure the previous current data stays as it was.
    """
    return _load(path, preview_json)


def load_and_preview_columns(path: str) -> tuple:
    """As load_and_preview, with the preview handed back as columns (see preview_columns)."""
    return _load(path, preview_columns)


def _load(path: str, preview_of):
    """Reads the file, makes it the current data and returns `preview_of` it; on a failure the
    current data stays as it was."""
    frame = read_table(path)
    preview = preview_of(frame)
    history.record(state.Table(frame, path), readable(os.path.basename(path)))
    return preview


def read_table(path: str) -> pd.DataFrame:
    # The content decides the reader, not the extension: workbooks saved under the wrong
    # extension are common, and a binary file named .csv must not be read as text.
    name = readable(os.path.basename(path))
    head = _read_head_of_regular_file(path, name)
    if not head:
        raise ValueError(f"'{name}' is empty")
    if head.startswith(_ZIP_SIGNATURE):
        return read_xlsx(path, name)
    if head.startswith(_COMPOUND_DOCUMENT_SIGNATURE):
        return read_xls(path, name)
    return read_csv(path, name, head, complete=len(head) < limits.ENCODING_SAMPLE_BYTES)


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
