"""The table as the user sees it: a meaningful index made into columns, values and column names
made into text.

The preview shows these texts, and an export's messages name columns with them, so both read a
value the same way.
"""

import datetime
import math

import numpy as np
import pandas as pd
from pandas._libs.lib import is_string_array

_LARGEST_EXACT_WHOLE_FLOAT = 2.0**53

# Fifteen significant digits, as spreadsheets show them: 0.1 + 0.2 reads 0.3.
_FLOAT_FORMAT = "{:.15g}"


def plain_table(frame: pd.DataFrame) -> pd.DataFrame:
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


def column_name(name) -> str:
    if isinstance(name, tuple):
        return " / ".join(part for part in (cell_text(piece) for piece in name) if part)
    return cell_text(name)


def render_column(series: pd.Series, hint=None) -> list:
    """The texts of a column's cells. `hint` is column_hint of the whole column when `series` is
    part of it, so that a part reads as it does in the whole; None works it out from `series`."""
    # A preview holds up to PREVIEW_MAX_ROWS rows: the common column kinds are turned into text a
    # column at a time, the rest value by value.
    dtype = series.dtype
    if pd.api.types.is_datetime64_any_dtype(dtype):
        return _render_datetimes(series, hint)
    if pd.api.types.is_float_dtype(dtype):
        return _render_floats(series, hint)
    if isinstance(dtype, np.dtype) and dtype.kind in "iu":
        return list(map(str, series.tolist()))
    values = series.to_numpy(dtype=object)
    # A column of texts alone (the common case) is its own rendering, checked without a loop here.
    if is_string_array(values, skipna=False):
        return values.tolist()
    return [cell_text(value) for value in values.tolist()]


def column_hint(series: pd.Series):
    """What the texts of a column's cells depend on beyond each cell: for floats, whether every
    value is whole ("whole" or "float"); for dates without a time zone, the strftime pattern that
    shows the finest part any of them has. None for other columns."""
    dtype = series.dtype
    if pd.api.types.is_datetime64_any_dtype(dtype):
        return None if getattr(series.dt, "tz", None) is not None else _datetime_pattern(series)
    if pd.api.types.is_float_dtype(dtype):
        values = series.to_numpy(dtype="float64", na_value=np.nan)
        return "whole" if whole_floats(values) else "float"
    return None


def _render_floats(series: pd.Series, hint=None) -> list:
    values = series.to_numpy(dtype="float64", na_value=np.nan)
    missing = np.isnan(values)
    whole = whole_floats(values) if hint is None else hint == "whole"
    if whole:
        texts = np.where(missing, 0, values).astype(np.int64).astype(str).tolist()
    else:
        texts = list(map(_FLOAT_FORMAT.format, values.tolist()))
    for position in np.flatnonzero(missing).tolist():
        texts[position] = ""
    return texts


def whole_floats(values: np.ndarray) -> bool:
    # A float column whose every value is whole is an integer column that pandas widened to hold
    # missing values; it shows as integers.
    present = values[~np.isnan(values)]
    return bool(
        np.isfinite(present).all()
        and (np.abs(present) < _LARGEST_EXACT_WHOLE_FLOAT).all()
        and (present == np.floor(present)).all()
    )


def _datetime_pattern(series: pd.Series) -> str:
    present = series.dropna()
    parts = present.dt
    has_fraction = bool((parts.microsecond != 0).any() or (parts.nanosecond != 0).any())
    has_time = has_fraction or bool(
        ((parts.hour != 0) | (parts.minute != 0) | (parts.second != 0)).any()
    )
    if has_fraction:
        return "%Y-%m-%d %H:%M:%S.%f"
    if has_time:
        return "%Y-%m-%d %H:%M:%S"
    return "%Y-%m-%d"


def _render_datetimes(series: pd.Series, hint=None) -> list:
    if getattr(series.dt, "tz", None) is not None:
        return [cell_text(value) for value in series.tolist()]
    pattern = hint or _datetime_pattern(series)
    return [text if isinstance(text, str) else "" for text in series.dt.strftime(pattern).tolist()]


def cell_text(value) -> str:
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
        return _FLOAT_FORMAT.format(value)
    if isinstance(value, datetime.datetime):
        if pd.isna(value):
            return ""
        if value.tzinfo is None and value.time() == datetime.time(0):
            return value.strftime("%Y-%m-%d")
        return value.isoformat(sep=" ")
    if isinstance(value, (datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, np.datetime64):
        return "" if np.isnat(value) else cell_text(pd.Timestamp(value))
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    try:
        if pd.api.types.is_scalar(value) and pd.isna(value):
            return ""
    except (TypeError, ValueError):
        pass
    return str(value)
