"""The tables the loaded data went through, so that a change can be undone and done again.

Every change to the loaded table (a load, a run that changed it) goes through `record`, which keeps
the table it replaces. `undo` and `redo` move along the kept tables; a new change after an undo
forgets the tables that were undone.

Kept tables are never changed in place: runs work on a copy of the current table (see `scripts`),
so a column that a step left as it was can be the very same array in the table before and after.
`record` makes it so, and the memory counted against the budget is that of the distinct arrays.
Past the budget the oldest tables are forgotten; a table that does not fit even alone is not kept,
and its step cannot be undone.
"""

from __future__ import annotations

import itertools
import os
import threading
import time
from dataclasses import dataclass, field, replace
from typing import List, Optional

import numpy as np
import pandas as pd
from pandas._libs.lib import memory_usage_of_objects

from . import state

# At most this much memory, and at most a quarter of the machine's, holds earlier tables.
BUDGET_CEILING_BYTES = 2 * 1024**3


@dataclass(frozen=True)
class Step:
    """A table the data went through, with what made it."""

    table: state.Table
    title: str = ""
    code: Optional[str] = None
    ran_at: float = field(default_factory=time.time)
    # Names the step for the application as long as the program runs.
    serial: int = field(default_factory=lambda: next(_serials))
    # The table's arrays by identity, with their sizes (see `_arrays`); the step keeps them alive,
    # so the identities stay theirs.
    arrays: dict = field(default_factory=dict)
    # For a load: how the file was read, as the keyword arguments of the pandas reader that gives
    # the same table ({"reader": "csv" or "excel", "path": ..., ...}); None for anything else.
    source: Optional[dict] = None
    # Whether the code's `result`, when a table, replaced the loaded one (library scripts), or
    # only `df` counted (code from the chat).
    result_is_table: bool = False


_serials = itertools.count(1)
_lock = threading.RLock()
_steps: List[Step] = []
_position = -1
# Steps forgotten to stay within the budget, oldest first, without their tables: what made them is
# still needed to write the steps out as a script.
_forgotten: List[Step] = []
_budget_bytes: Optional[int] = None
# Said once, by the next `status` after it happened.
_notice: Optional[str] = None


def default_budget_bytes() -> int:
    try:
        physical = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (ValueError, OSError, AttributeError):
        return BUDGET_CEILING_BYTES
    return min(physical // 4, BUDGET_CEILING_BYTES)


def budget_bytes() -> int:
    return _budget_bytes if _budget_bytes is not None else default_budget_bytes()


def set_budget_bytes(budget: Optional[int]) -> None:
    """Sets the memory for earlier tables; None goes back to the machine's default."""
    global _budget_bytes, _steps, _position
    with _lock:
        _budget_bytes = budget


def reset() -> None:
    """Forgets every step and goes back to the machine's budget."""
    global _steps, _position, _notice, _budget_bytes, _forgotten
    with _lock:
        _budget_bytes = None
        _steps = []
        _forgotten = []
        _position = -1
        _notice = None


def record(
    table: state.Table,
    title: str,
    code: Optional[str] = None,
    source: Optional[dict] = None,
    result_is_table: bool = False,
    share_columns: bool = True,
) -> None:
    """Makes `table` the loaded one as a new step after the current one, which is kept for undo.

    The first table loaded starts the steps: there is nothing before it to go back to. `source`
    and `result_is_table` say how to make the step again (see Step). Without `share_columns` (a
    table read from a file, whose arrays are all new) no column is compared with the table before:
    comparing a large table costs as much as a fair part of reading it.
    """
    global _steps, _position, _notice, _forgotten
    with _lock:
        before = state.current()
        made = dict(source=source, result_is_table=result_is_table)
        if before.frame is None or table.frame is None:
            steps = [Step(table, title, code, arrays=_arrays(table.frame), **made)]
            _steps, _position, _forgotten = steps, 0, []
            state.publish(table)
            return
        if share_columns:
            table = replace(table, frame=share_unchanged_columns(before.frame, table.frame))
        steps = (
            _steps[: _position + 1] if _steps else [Step(before, "", arrays=_arrays(before.frame))]
        )
        steps.append(Step(table, title, code, arrays=_arrays(table.frame), **made))
        before_fitting = list(steps)
        dropped = _fit_budget(steps, budget_bytes())
        forgotten = _forgotten + [
            replace(step, table=state.Table(), arrays={}) for step in before_fitting[:dropped]
        ]
        notice = _budget_notice(dropped, len(steps))
        # Publishing comes last, so a stop that lands before it leaves both as they were.
        _steps, _position, _forgotten = steps, len(steps) - 1, forgotten
        if notice:
            _notice = notice
        state.publish(table)


def undo() -> bool:
    """Goes one step back; False when there is none to go back to."""
    return go_to(_position - 1)


def redo() -> bool:
    return go_to(_position + 1)


def go_to(position: int) -> bool:
    global _position
    with _lock:
        if not 0 <= position < len(_steps) or position == _position:
            return False
        _position = position
        state.publish(_steps[position].table)
        return True


def go_to_step(serial: int) -> bool:
    with _lock:
        for position, step in enumerate(_steps):
            if step.serial == serial:
                return go_to(position)
        return False


def steps_to_current() -> List[Step]:
    """Every step up to the current one, oldest first, including those forgotten for the budget
    (without their tables); undone steps are not among them."""
    with _lock:
        if _position < 0:
            return []
        return _forgotten + _steps[: _position + 1]


def status() -> dict:
    """Where the data stands: whether undo and redo can go anywhere, the steps, and a notice."""
    global _notice
    with _lock:
        notice, _notice = _notice, None
        return {
            "can_undo": _position > 0,
            "can_redo": 0 <= _position < len(_steps) - 1,
            "position": _position,
            "steps": [
                {"id": step.serial, "title": step.title, "code": step.code, "ran_at": step.ran_at}
                for step in _steps
            ],
            "notice": notice,
            "kept_bytes": kept_bytes(),
            # A steps script starts from a file loaded at or before the current step.
            "can_save_script": any(step.source is not None for step in steps_to_current()),
        }


def kept_bytes() -> int:
    """The memory of the tables kept besides the current one, each array counted once."""
    with _lock:
        return _kept_bytes(_steps, _position)


def _kept_bytes(steps: List[Step], position: int) -> int:
    if not steps:
        return 0
    current = steps[position].arrays
    seen = {}
    for index, step in enumerate(steps):
        if index != position:
            for key, size in step.arrays.items():
                if key not in current:
                    seen[key] = size
    return sum(seen.values())


def share_unchanged_columns(before: pd.DataFrame, after: pd.DataFrame) -> pd.DataFrame:
    """`after`, with each column equal to the same column of `before` being `before`'s array."""
    if (
        not after.columns.is_unique
        or not before.columns.is_unique
        or not after.index.equals(before.index)
        or after.index.dtype != before.index.dtype
    ):
        return after
    parts = []
    shared = 0
    for name in after.columns:
        column = after[name]
        if name in before.columns:
            earlier = before[name]
            if earlier.dtype == column.dtype and earlier.equals(column):
                parts.append(earlier)
                shared += 1
                continue
        parts.append(column)
    if shared == 0:
        return after
    joined = pd.concat(parts, axis=1, copy=False)
    joined.columns = after.columns
    joined.index = after.index
    return joined


def _fit_budget(steps: List[Step], budget: int) -> int:
    """Forgets the oldest of `steps` (the last is the current one) until the rest fit `budget`;
    returns how many went."""
    dropped = 0
    while len(steps) > 1 and _kept_bytes(steps, len(steps) - 1) > budget:
        del steps[0]
        dropped += 1
    return dropped


# The notices, word for word: the application translates them.
NOT_KEPT_NOTICE = "This change cannot be undone: the table before it is too large to keep"
DROPPED_NOTICE = (
    "The oldest steps can no longer be undone: earlier tables are kept within a memory budget"
)


def _budget_notice(dropped: int, remaining: int) -> Optional[str]:
    if dropped == 0:
        return None
    return NOT_KEPT_NOTICE if remaining == 1 else DROPPED_NOTICE


def _arrays(frame: Optional[pd.DataFrame]) -> dict:
    """The arrays holding `frame`'s data and index, by identity, with their sizes in bytes."""
    if frame is None:
        return {}
    found = {}
    for block in frame._mgr.blocks:
        _add_array(found, block.values)
    _add_array(found, frame.index._values)
    return found


def _add_array(found: dict, values) -> None:
    array = values
    for name in ("_ndarray", "_data"):
        inner = getattr(array, name, None)
        if isinstance(inner, np.ndarray):
            array = inner
            break
    if not isinstance(array, np.ndarray):
        array = np.asarray(values)
    root = array
    while isinstance(root.base, np.ndarray):
        root = root.base
    key = id(root)
    if key in found:
        return
    size = root.nbytes
    if root.dtype == object:
        size += _objects_bytes(root.ravel())
    found[key] = size


# Past this many objects their memory is estimated from this many spread evenly over the array:
# measuring each of a million texts takes longer than the budget's precision is worth, and an even
# sample of this size puts a column's mean within a few per cent.
OBJECTS_MEASURED_IN_FULL = 8_192


def _objects_bytes(objects: np.ndarray) -> int:
    count = len(objects)
    if count <= OBJECTS_MEASURED_IN_FULL:
        return int(memory_usage_of_objects(objects))
    sample = objects[:: -(-count // OBJECTS_MEASURED_IN_FULL)]
    return int(memory_usage_of_objects(sample) * count / len(sample))
