"""The loaded table: the one place it lives, for every call of the helper.

Several calls may be in flight at once on different threads (a save while a script runs, say).
Each call therefore works on the table it found when it started, and only `history` publishes a
new one, with one assignment under its lock, so a reader never sees a half-made change.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Tuple

import pandas as pd


@dataclass(frozen=True)
class Table:
    frame: Optional[pd.DataFrame] = None
    source_path: Optional[str] = None
    # The source's worksheets as (name, hidden) in workbook order, and the position of the one
    # the table came from; no sheets for a CSV file.
    sheets: Tuple[Tuple[str, bool], ...] = ()
    sheet: Optional[int] = None
    # Why a file could not be opened, for the empty table that a failed open leaves current.
    error: Optional[str] = None


# Nothing loaded: the table of a fresh start, and of a reset.
EMPTY = Table()
_table = EMPTY


def current() -> Table:
    return _table


def publish(table: Table) -> None:
    global _table
    _table = table


def reset() -> None:
    """Forgets the loaded table, as if nothing had been loaded yet (see also history.reset)."""
    publish(EMPTY)
