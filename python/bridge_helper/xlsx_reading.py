"""Reading a worksheet of an .xlsx workbook: through the native reader where it can, else openpyxl.

The native reader (`xlsx_native`, built beside this package) gives the table read_excel with
openpyxl would give, many times faster; what it does not handle it leaves to openpyxl.
"""

import logging
from typing import List, Optional, Tuple

import numpy as np
import pandas as pd

from . import limits
from .messages import describe
from .progress import Progress
from .workbook_limits import check_workbook_limits, too_large

_log = logging.getLogger(__name__)


def xlsx_sheets(path: str, name: str) -> List[Tuple[str, bool]]:
    """The worksheets as (name, hidden) in workbook order; chart sheets are not worksheets."""
    try:
        import xlsx_native
    except ImportError:
        xlsx_native = None
    if xlsx_native is not None:
        try:
            return [
                (sheet, bool(hidden))
                for sheet, hidden in xlsx_native.sheet_names(
                    path,
                    limits.WORKBOOK_MAX_CELLS,
                    limits.WORKBOOK_MAX_UNCOMPRESSED_BYTES,
                    float(limits.WORKBOOK_MAX_EXPANSION_RATIO),
                )
            ]
        except xlsx_native.LimitExceeded as error:
            # A refusal of a hostile file is final: no other reader gets it (openpyxl, which
            # cannot be cancelled, took minutes over a part that unpacks a thousandfold).
            raise too_large(name, str(error)) from None
        except Exception as error:  # the native reader leaves the file to openpyxl
            _log.debug("native .xlsx reader did not list the sheets of '%s': %s", name, error)
    # What openpyxl gets is held to the same limits first.
    check_workbook_limits(path)
    import openpyxl

    try:
        book = openpyxl.load_workbook(path, read_only=True)
    except Exception as error:
        raise ValueError(
            f"'{name}' could not be read as an Excel workbook: {describe(error)}"
        ) from error
    try:
        return [(sheet.title, sheet.sheet_state != "visible") for sheet in book.worksheets]
    finally:
        book.close()


def read_xlsx(
    path: str, name: str, position: int = 0, progress: Progress = Progress()
) -> pd.DataFrame:
    """The worksheet at `position` in workbook order (chart sheets are not counted)."""
    # The native reader applies the workbook limits itself while it streams; what it leaves to
    # openpyxl is checked before openpyxl, which trusts a sheet's extent, sees it.
    frame = read_xlsx_natively(path, name, position, progress)
    if frame is not None:
        return frame
    check_workbook_limits(path)
    progress.check()
    try:
        return pd.read_excel(path, sheet_name=position, engine="openpyxl")
    except Exception as error:
        raise ValueError(
            f"'{name}' could not be read as an Excel workbook: {describe(error)}"
        ) from error


def read_xlsx_natively(
    path: str,
    name: str,
    position: int = 0,
    progress: Progress = Progress(),
    rows: Optional[int] = None,
) -> Optional[pd.DataFrame]:
    """A worksheet through the native reader (its first `rows` rows only, when given), or None
    where it leaves the file to openpyxl.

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
        header, columns, rows = xlsx_native.read_sheet(
            path,
            position,
            limits.WORKBOOK_MAX_CELLS,
            limits.WORKBOOK_MAX_UNCOMPRESSED_BYTES,
            float(limits.WORKBOOK_MAX_EXPANSION_RATIO),
            progress.report,
            rows or 0,
        )
    except xlsx_native.LimitExceeded as error:
        raise too_large(name, str(error)) from None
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
