"""Exporting the loaded table to the file the user chose, and the name the save dialog suggests."""

import os

from . import lazy_export, lazy_tables, state, writers
from .export_files import write_atomically
from .messages import readable
from .progress import WRITTEN_ROWS, Progress
from .rendering import plain_table

SUGGESTED_NAME_WITHOUT_SOURCE = "data_result.xlsx"


def save_current_data(path: str, report=None) -> str:
    """Writes the current data to `path` as .xlsx or .csv, chosen by the extension.

    The data goes to a new file in the destination folder first and is renamed over the target
    only once complete, so a failed or cancelled write leaves no half-written file behind.
    `report` is the progress callable described in progress.py, told the rows written.
    """
    frame = state.current().frame
    if frame is None:
        raise ValueError("There is no data to save; open a file first")
    extension = os.path.splitext(path)[1].lower()
    formats = {".xlsx": writers.write_xlsx, ".csv": writers.write_csv}
    if extension not in formats:
        raise ValueError(
            f"Cannot save as '{extension or readable(os.path.basename(path))}': "
            "choose a file name ending in .xlsx or .csv"
        )
    progress = Progress(report, WRITTEN_ROWS)
    if lazy_tables.is_lazy(frame):
        return lazy_export.save(frame, path, extension, progress)
    table = plain_table(frame)
    if extension == ".xlsx":
        writers.refuse_table_too_large_for_excel(table, readable(os.path.basename(path)))
        writers.refuse_text_too_long_for_excel(table, readable(os.path.basename(path)), progress)

    def write(temporary: str) -> None:
        formats[extension](table, temporary, progress)
        progress.step(len(table), len(table))

    try:
        write_atomically(path, extension, write)
    except Exception:
        # Once cancelled, an export ends as cancelled whatever error its writer made of it.
        progress.check()
        raise
    return f"Saved {len(table)} rows to {readable(os.path.basename(path))}"


def get_suggested_filename() -> str:
    """The loaded file's stem plus "_result.xlsx", or a fixed name when nothing was loaded."""
    source = state.current().source_path
    if not source:
        return SUGGESTED_NAME_WITHOUT_SOURCE
    stem = os.path.splitext(os.path.basename(source))[0]
    return readable(stem) + "_result.xlsx"
