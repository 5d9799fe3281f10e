"""The grid's view of the current table: its search text and sort order, kept for each step, and
windows of the rows that view shows.

The application holds no copy of the table's texts: it asks for the view (`set_view`), which is
worked out here over every row, and then for windows of its rows (`view_window`) as the user
scrolls. Every answer carries the table's change (see `history`) and the view's number, so the
application drops a window that a newer table or view overtook.

A view belongs to a step: going back to a step brings back the view the user left it with, and a
new step starts with the view the user had.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Dict, Optional

import numpy as np

from . import history, lazy_tables, state
from .lazy_texts import LazyTableTexts
from .preview import window_columns
from .progress import WRITTEN_ROWS, Progress
from .table_texts import TableTexts

# Rows are searched this many at a time: the texts of one block are all that a search holds at
# once beyond the table, and a cancel lands between blocks.
SEARCH_BLOCK_ROWS = 262_144


@dataclass(frozen=True)
class View:
    search: str = ""
    sort_column: Optional[int] = None
    ascending: bool = True

    def as_dict(self) -> dict:
        return {"search": self.search, "sort_column": self.sort_column, "ascending": self.ascending}


@dataclass
class _Shown:
    """A view worked out for one table: the rows it shows, in order (None: every row in table
    order), and the rows the search matched, in table order (None: no search)."""

    texts: TableTexts
    view: View
    number: int
    order: Optional[np.ndarray]
    matches: Optional[np.ndarray]

    @property
    def row_count(self) -> int:
        return self.texts.row_count if self.order is None else len(self.order)


# Guarded by history's lock.
_views: Dict[int, View] = {}
_last = View()
_shown: Optional[_Shown] = None
# The texts of the table last described or viewed (what it knows of its columns is kept).
_texts: Optional[TableTexts] = None
_numbers = 0


def reset() -> None:
    global _last, _shown, _texts
    with history.lock():
        _views.clear()
        _last = View()
        _shown = None
        _texts = None


def current_view() -> View:
    """The view of the current step (the view the user has, for a step not yet viewed). Call with
    history's lock held; the step keeps it from then on."""
    global _last
    view = _views.setdefault(history.current_step(), _last)
    _last = view
    _forget_dropped_steps()
    return view


def set_view(change: int, search: str, sort_column: int, ascending: bool, report=None):
    """Works out (search, sort) over every row of the table of change `change` and hands back a
    `PreparedView`, whose `commit` makes it that table's view. `sort_column` < 0 sorts by
    nothing. A cancel through `report` raises KeyboardInterrupt, before anything changed."""
    view = View(search, sort_column if sort_column >= 0 else None, bool(ascending))
    progress = Progress(report, WRITTEN_ROWS)
    with history.lock():
        if history.changes() != change:
            return PreparedView(change, None)
        table = state.current()
        earlier = _shown
    texts = _texts_for_view(table, earlier)
    if earlier is not None and earlier.texts is texts and earlier.view == view:
        return PreparedView(change, earlier)
    if earlier is not None and earlier.texts is not texts:
        earlier = None
    return PreparedView(change, _work_out(texts, view, earlier, progress))


class PreparedView:
    """A view worked out while it could still be cancelled; `commit`, which nothing interrupts,
    makes it current."""

    def __init__(self, change: int, found: Optional[_Shown]):
        self._change = change
        self._found = found

    def commit(self) -> str:
        """Makes the view the current table's and answers its outline: {"change", "view": the
        view's number, "view_rows", "total_rows", "search", "sort_column", "ascending"};
        {"change": the current one, "stale": true} when its table is no longer the current one."""
        with history.lock():
            found = self._found
            if (
                found is None
                or history.changes() != self._change
                or found.texts.table is not state.current()
            ):
                return _stale()
            if found is not _shown:
                _make_shown(found, found.view)
            return _outline(found)


def view_window(change: int, number: int, first: int, count: int) -> tuple:
    """Rows [first, first + count) of view `number` of the table of change `change`, as
    `(outline, row_count, columns)` in the form preview_columns gives; the outline holds "change",
    "view", "first", "view_rows" and "total_rows" besides the columns. A window past the end holds
    the rows there are (none past the last). When the table or the view is no longer the current
    one, the outline says "stale" and no rows come."""
    with history.lock():
        shown = _shown
        current = (
            history.changes() == change
            and shown is not None
            and shown.number == number
            and shown.texts.table is state.current()
        )
        if not current:
            return (_stale(), 0, [])
    first = max(0, int(first))
    end = min(shown.row_count, first + max(0, int(count)))
    if shown.order is None:
        rows = slice(first, max(first, end))
    else:
        rows = shown.order[first:end] if first < end else shown.order[0:0]
    outline, row_count, columns = window_columns(shown.texts, rows)
    outline.update(
        {
            "change": change,
            "view": shown.number,
            "first": first,
            "view_rows": shown.row_count,
            "total_rows": shown.texts.row_count,
        }
    )
    return (json.dumps(outline, ensure_ascii=False), row_count, columns)


def table_view() -> dict:
    """The current step's view with its outline, for the description of the table: the view's
    number and row count when it is worked out (always for a view without search and sort), and
    "widths", the display width of each column's widest text (see TableTexts.widths)."""
    view = current_view()
    described = view.as_dict()
    table = state.current()
    texts = _texts_for(table, _shown)
    described["widths"] = texts.widths()
    if _shown is not None and _shown.texts is texts and _shown.view == view:
        described.update({"view": _shown.number, "view_rows": _shown.row_count})
    elif not view.search and not _sorts(view, texts):
        shown = _Shown(texts, view, 0, None, None)
        _make_shown(shown, view)
        described.update({"view": shown.number, "view_rows": shown.row_count})
    return described


def _texts_for_view(table: state.Table, earlier: Optional[_Shown]) -> TableTexts:
    with history.lock():
        return _texts_for(table, earlier)


def _texts_for(table: state.Table, earlier: Optional[_Shown]) -> TableTexts:
    global _texts
    if earlier is not None and earlier.texts.table is table:
        _texts = earlier.texts
    elif _texts is None or _texts.table is not table:
        _texts = LazyTableTexts(table) if lazy_tables.is_lazy(table.frame) else TableTexts(table)
    return _texts


def _sorts(view: View, texts: TableTexts) -> bool:
    return view.sort_column is not None and view.sort_column < texts.column_count


def _work_out(
    texts: TableTexts, view: View, earlier: Optional[_Shown], progress: Progress
) -> _Shown:
    matches = None
    if view.search:
        needle = view.search.lower()
        within = None
        if (
            earlier is not None
            and earlier.matches is not None
            and earlier.view.search.lower() in needle
        ):
            # A longer search only narrows the rows the shorter one found.
            within = earlier.matches
        matches = _search(texts, needle, within, progress)
    order = None
    if view.sort_column is not None and view.sort_column < texts.column_count:
        full = texts.sorted_rows(view.sort_column, view.ascending, progress)
        if matches is None:
            order = full
        else:
            keep = np.zeros(texts.row_count, dtype=bool)
            keep[matches] = True
            order = full[keep[full]]
    elif matches is not None:
        order = matches
    return _Shown(texts, view, 0, order, matches)


def _search(texts: TableTexts, needle: str, within: Optional[np.ndarray], progress: Progress):
    if isinstance(texts, LazyTableTexts):
        return texts.search(needle, within, progress)
    candidates = within if within is not None else None
    total = texts.row_count if candidates is None else len(candidates)
    found = []
    for start in range(0, total, SEARCH_BLOCK_ROWS):
        progress.step(start, total)
        end = min(total, start + SEARCH_BLOCK_ROWS)
        rows = np.arange(start, end) if candidates is None else candidates[start:end]
        mask = texts.rows_containing(needle, rows if candidates is not None else slice(start, end))
        found.append(rows[mask])
    progress.step(total, total)
    if not found:
        return np.zeros(0, dtype=np.int64)
    return np.concatenate(found).astype(np.int64, copy=False)


def _make_shown(found: _Shown, view: View) -> None:
    # With history's lock held.
    global _shown, _numbers, _last
    _numbers += 1
    found.number = _numbers
    _shown = found
    _views[history.current_step()] = view
    _last = view


def _outline(shown: _Shown) -> str:
    return json.dumps(
        {
            "change": history.changes(),
            "view": shown.number,
            "view_rows": shown.row_count,
            "total_rows": shown.texts.row_count,
            **shown.view.as_dict(),
        },
        ensure_ascii=False,
    )


def _stale() -> str:
    return json.dumps({"change": history.changes(), "stale": True})


def _forget_dropped_steps() -> None:
    kept = history.step_ids()
    for step in [step for step in _views if step not in kept and step != 0]:
        del _views[step]
