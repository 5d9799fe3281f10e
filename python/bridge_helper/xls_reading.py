"""Reading a worksheet of an Excel 97-2003 (.xls) workbook, held to the workbook limits."""

import math

import numpy as np
import pandas as pd

from .messages import describe
from .progress import READ_ROWS, Progress
from .workbook_limits import check_sheet_extent, check_workbook_limits


# Rows converted between two progress reports.
_ROWS_BETWEEN_REPORTS = 4096


def xls_sheets(path: str, name: str) -> list:
    """The worksheets as (name, hidden) in workbook order; xlrd lists no chart sheets."""
    import xlrd

    try:
        book = xlrd.open_workbook(path, on_demand=True)
    except Exception as error:
        raise ValueError(
            f"'{name}' could not be read as an Excel 97-2003 workbook: {describe(error)}"
        ) from error
    try:
        visibility = book._sheet_visibility
        return [
            (sheet, position < len(visibility) and visibility[position] != 0)
            for position, sheet in enumerate(book.sheet_names())
        ]
    finally:
        book.release_resources()


def read_xls(
    path: str, name: str, position: int = 0, progress: Progress = Progress()
) -> pd.DataFrame:
    """The worksheet at `position` in workbook order."""
    # pandas refuses the packaged xlrd (it wants 2.0.1 or newer for .xls), so the sheet is read
    # with xlrd itself, its cells converted as pandas would, and pandas' own text parser builds
    # the table (header row, unnamed and duplicate columns, type inference).
    import xlrd
    from pandas.io.parsers import TextParser

    check_workbook_limits(path)

    def unreadable(error):
        return ValueError(
            f"'{name}' could not be read as an Excel 97-2003 workbook: {describe(error)}"
        )

    try:
        # Ragged rows keep what the sheet holds; padding every row to the widest would already
        # materialise the extent that the limits are there to check.
        book = xlrd.open_workbook(path, on_demand=True, ragged_rows=True)
    except Exception as error:
        raise unreadable(error) from error
    try:
        try:
            sheet = book.sheet_by_index(position)
            present = sum(sheet.row_len(row) for row in range(sheet.nrows))
        except Exception as error:
            raise unreadable(error) from error
        check_sheet_extent(name, sheet.nrows, sheet.ncols, present)
        rows_progress = progress.with_unit(READ_ROWS)
        try:
            width = sheet.ncols
            data = []
            for row in range(sheet.nrows):
                if row % _ROWS_BETWEEN_REPORTS == 0:
                    rows_progress.step(row, sheet.nrows)
                data.append(
                    [
                        _xls_cell(value, kind, book.datemode)
                        for value, kind in zip(sheet.row_values(row), sheet.row_types(row))
                    ]
                    + [""] * (width - sheet.row_len(row))
                )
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
