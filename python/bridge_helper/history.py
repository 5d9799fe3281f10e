"""The tables the loaded data went through, so that a change can be undone and done again.

The current table is always one of these steps, and this module is its one owner: every change
(a load, a failed load, a run that changed the table, an undo or redo) makes or moves to a step
under one lock, and counts one more change. A change is made in two halves: `prepare` does the
costly part while the work that made the table may still be stopped, and `commit` makes the step
current in a few assignments, or declines when the table it was made from is no longer current.
`undo` and `redo` move along the kept tables; a new change after an undo forgets the tables that
were undone.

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

    @property
    def failed_open(self) -> bool:
        """A file that could not be opened: the step holds no table, only why."""
        return self.table.error is not None


_serials = itertools.count(1)
_lock = threading.RLock()
_steps: List[Step] = []
_position = -1
# Steps forgotten to stay within the budget, oldest first, without their tables: what made them is
# still needed to write the steps out as a script.
_forgotten: List[Step] = []
_budget_bytes: Optional[int] = None
# Said once, by the next `status` after it happened: one of the NOTICE_ keys below.
_notice: Optional[str] = None
# How many times the current table changed: orders every answer about it.
_changes = 0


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
    """Forgets every step and the loaded table, and goes back to the machine's budget. Counts a
    change only when something was loaded: a fresh start is change 0, as the application's first
    view of it."""
    global _steps, _position, _notice, _budget_bytes, _forgotten
    with _lock:
        _budget_bytes = None
        _steps = []
        _forgotten = []
        _position = -1
        _notice = None
        if state.current() is not state.EMPTY:
            _publish(state.EMPTY)


def record(table: state.Table, title: str, *how, **how_by_name) -> None:
    """Makes `table` the current one as a new step after the current one: `prepare` (from the
    current table, with the same further arguments) and `commit` in one go, for changes that
    nothing can stop halfway."""
    commit(prepare(state.current(), table, title, *how, **how_by_name))


def prepare(
    before: state.Table,
    table: state.Table,
    title: str,
    code: Optional[str] = None,
    source: Optional[dict] = None,
    result_is_table: bool = False,
    share_columns: bool = True,
) -> Step:
    """The step that makes `table` current, made from `before` (the table the change started
    from), ready for `commit`. It may take a while and changes nothing, so it may be stopped.

    `source` and `result_is_table` say how to make the step again (see Step). Without
    `share_columns` (a table read from a file, whose arrays are all new) no column is compared with
    the table before: comparing a large table costs as much as a fair part of reading it.
    """
    if (
        share_columns
        and isinstance(before.frame, pd.DataFrame)
        and isinstance(table.frame, pd.DataFrame)
    ):
        table = replace(table, frame=share_unchanged_columns(before.frame, table.frame))
    return Step(
        table,
        title,
        code,
        arrays=_arrays(table.frame),
        source=source,
        result_is_table=result_is_table,
    )


def commit(step: Step, base: Optional[int] = None) -> bool:
    """Makes the prepared `step` current, after the current step, which is kept for undo.

    With `base`, only while the table current is still the one of change `base` (see `changes`);
    False, and nothing changed, otherwise. The first step starts the history: there is nothing
    before it to go back to. Only assignments and the budget's arithmetic happen here.
    """
    global _steps, _position, _notice, _forgotten
    with _lock:
        if base is not None and base != _changes:
            return False
        if not _steps:
            before = state.current()
            steps = [] if before.frame is None else [Step(before, "", arrays=_arrays(before.frame))]
        else:
            steps = _steps[: _position + 1]
        steps.append(step)
        before_fitting = list(steps)
        dropped = _fit_budget(steps, budget_bytes())
        forgotten = _forgotten + [
            replace(earlier, table=state.Table(), arrays={}) for earlier in before_fitting[:dropped]
        ]
        _steps, _position, _forgotten = steps, len(steps) - 1, forgotten
        notice = _budget_notice(dropped, len(steps))
        if notice:
            _notice = notice
        _publish(step.table)
        return True


def failed_open(path_name: str, error: str) -> None:
    """Makes "nothing loaded, because `path_name` could not be opened" the current table, so that
    what code sees agrees with the error on screen. With a table before it, that is a step of its
    own, and the table before stays reachable by undo."""
    with _lock:
        # The file last read stays the one a later table's export is named after.
        table = state.Table(source_path=state.current().source_path, error=error)
        if _steps:
            commit(Step(table, path_name))
        else:
            _publish(table)


def _publish(table: state.Table) -> None:
    global _changes
    _changes += 1
    state.publish(table)


def lock():
    """The lock every change of the current table takes; held, the current table and the history
    stay as they are (it may be taken again on the same thread)."""
    return _lock


def changes() -> int:
    """How many times the current table changed; a change started from it applies only while this
    stays the same."""
    with _lock:
        return _changes


def current_step() -> int:
    """The id of the current step (0 when nothing was ever loaded)."""
    with _lock:
        return _steps[_position].serial if _position >= 0 else 0


def step_ids() -> set:
    """The ids of the kept steps."""
    with _lock:
        return {step.serial for step in _steps}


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
        _publish(_steps[position].table)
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
    """Where the data stands: the current step and change, whether undo and redo can go anywhere,
    the steps, and a notice key."""
    global _notice
    with _lock:
        notice, _notice = _notice, None
        current = _steps[_position] if _position >= 0 else None
        return {
            "step": current.serial if current else 0,
            "change": _changes,
            "can_undo": _position > 0,
            "can_redo": 0 <= _position < len(_steps) - 1,
            "position": _position,
            "steps": [
                {
                    "id": step.serial,
                    "title": step.title,
                    "code": step.code,
                    "ran_at": step.ran_at,
                    "failed_open": step.failed_open,
                }
                for step in _steps
            ],
            "notice": notice,
            "kept_bytes": kept_bytes(),
            "can_save_script": last_load(steps_to_current()) is not None,
        }


def last_load(steps: List[Step]) -> Optional[int]:
    """Where among `steps` (up to the current one) the table a steps script starts from was read:
    the last file loaded, unless a file that could not be opened came after it."""
    for index in range(len(steps) - 1, -1, -1):
        if steps[index].failed_open:
            return None
        if steps[index].source is not None:
            return index
    return None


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


# The notices, as keys: the application says them in the interface language.
NOT_KEPT_NOTICE = "not_kept"
DROPPED_NOTICE = "dropped"


def _budget_notice(dropped: int, remaining: int) -> Optional[str]:
    if dropped == 0:
        return None
    return NOT_KEPT_NOTICE if remaining == 1 else DROPPED_NOTICE


def _arrays(frame: Optional[pd.DataFrame]) -> dict:
    """The arrays holding `frame`'s data and index, by identity, with their sizes in bytes. A lazy
    table (see lazy_tables) holds none here: it is a recipe for the cluster."""
    if not isinstance(frame, pd.DataFrame):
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
