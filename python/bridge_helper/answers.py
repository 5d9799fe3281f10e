"""A value a run left in `result`, made ready to show under the reply: a number written for
reading, a text, or a compact table.

Values of any size may arrive here (a whole column as a Series, say); what goes out is bounded by
the limits in `limits`, with counts of what was left out.
"""

import math
from typing import Optional

import numpy as np
import pandas as pd

from . import limits
from .rendering import column_name, plain_table, render_column


def answer_value(value) -> Optional[dict]:
    """The value as {"kind": "number" | "text" | "table", ...}; None when there is nothing to show."""
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)):
        return {"kind": "text", "text": "True" if value else "False"}
    if isinstance(value, (int, float, np.integer, np.floating)):
        return {"kind": "number", "text": readable_number(value)}
    if isinstance(value, pd.Series):
        return _table(value.to_frame(name=value.name if value.name is not None else "value"))
    if isinstance(value, pd.DataFrame):
        return _table(value)
    text = value if isinstance(value, str) else str(value)
    return {"kind": "text", "text": _cut(text, limits.ANSWER_MAX_TEXT_CHARS)}


def readable_number(value) -> str:
    """Whole numbers with thousands separators; others to two decimals, small ones to four
    significant digits, trailing zeros dropped."""
    if isinstance(value, (int, np.integer)):
        return f"{int(value):,}"
    number = float(value)
    if math.isnan(number):
        return "NaN"
    if math.isinf(number):
        return "∞" if number > 0 else "-∞"
    if number.is_integer() and abs(number) < 2.0**53:
        return f"{int(number):,}"
    if abs(number) >= 1:
        text = f"{number:,.2f}"
    else:
        text = f"{number:.4g}"
        if "e" in text:
            return text
    return text.rstrip("0").rstrip(".") if "." in text else text


def _table(frame: pd.DataFrame) -> dict:
    frame = plain_table(frame)
    rows, columns = frame.shape
    shown = frame.iloc[: limits.ANSWER_MAX_ROWS, : limits.ANSWER_MAX_COLUMNS]
    names = [column_name(name) for name in shown.columns]
    cells = [render_column(shown.iloc[:, position]) for position in range(shown.shape[1])]
    body = [
        [_cut(column[row], limits.ANSWER_MAX_CELL_CHARS) for column in cells]
        for row in range(shown.shape[0])
    ]
    return {
        "kind": "table",
        "columns": names,
        "rows": body,
        "more_rows": rows - shown.shape[0],
        "more_columns": columns - shown.shape[1],
    }


def _cut(text: str, most: int) -> str:
    return text if len(text) <= most else text[: most - 1] + "…"
