"""The calls through which the application changes and reads the current table, each answering in
one piece: the step and change it describes, the history's status, the sheets and a preview.

A change the user can stop (a load, a run of code) comes in two calls. The first does the work and
builds everything it will answer with, while Stop or Cancel may still end it; it hands back a
`Change`. The application then withdraws any stop that did not land and calls `Change.commit`,
which nothing interrupts: it makes the new step current, or declines when the table the work
started from is no longer current, and answers with what the engine then holds.
"""

from __future__ import annotations

import dataclasses
import json
import os
from typing import Optional

from . import history, lazy_tables, state, views
from .messages import readable
from .preview import preview_columns
from .reading import PLACE_BY_SIZE, prepared_load, sheets_of
from .scripts import answer_run, script_run


class Change:
    """A change made ready while it could still be stopped; `commit` applies it.

    `preview` is the new table's preview (in the form preview_columns gives), None when the change
    leaves the table as it is; the application reads it before it commits, so a preview it cannot
    read never goes with a table it did not show.
    """

    def __init__(
        self, step: Optional[history.Step], base: Optional[int], reply: dict, preview=None
    ):
        self._step = step
        self._base = base
        # Written out here, while a stop may still end the work: a run's charts can make this a
        # text of megabytes, which would otherwise hold up the commit.
        self._reply = json.dumps(reply, ensure_ascii=False)
        self.preview = preview

    def commit(self) -> tuple:
        """Applies the change, unless its base moved. Answers (description, reply): the
        description as `current_table` gives it, with "applied"; the reply as JSON (a run's
        status and answer, see scripts.answer_run; {} for a load)."""
        with history.lock():
            if self._step is None:
                # Nothing to change (a run that only answered), but the answer was made on the
                # table of change `base` and only fits that one.
                applied = self._base is None or self._base == history.changes()
            else:
                applied = history.commit(self._step, self._base)
            described = _described(applied=applied)
        return (described, self._reply)


def open_table(
    path: str,
    sheet: Optional[str] = None,
    report=None,
    rows: Optional[int] = None,
    place: str = PLACE_BY_SIZE,
):
    """Reads the file (its worksheet `sheet`) and makes the change that makes it current, with a
    preview of its first `rows` rows (a whole preview when None). Raises when the file cannot be
    read; a cancel through `report` raises KeyboardInterrupt (see progress). `place` says where
    the table is held: "memory", "cluster", or "auto" (see reading.read_table)."""
    step, preview = prepared_load(path, sheet, report, preview_columns, rows, place)
    return Change(step, None, {}, preview)


def open_failed(path: str, error: str) -> tuple:
    """Makes the failed open of `path` current: no table, and `error` as the reason the preview
    gives. Answers as `current_table` does."""
    return _answer_after(lambda: history.failed_open(readable(os.path.basename(path)), error))


def run_script(code: str, base: int, rows: Optional[int] = None) -> Change:
    """Runs a library script on the table of change `base` (see scripts.script_run); the preview
    of a new table holds its first `rows` rows (all when None)."""
    return _run(script_run, code, base, rows)


def run_answer(code: str, base: int, rows: Optional[int] = None) -> Change:
    """Runs code from the chat on the table of change `base` (see scripts.answer_run)."""
    return _run(answer_run, code, base, rows)


def _run(run, code: str, base: int, rows: Optional[int]) -> Change:
    before, changes = _current_with_changes()
    if changes != base:
        # The table the user saw is no longer the current one: the code is not run on another.
        return Change(None, base, {"status": "", "data_changed": False})
    outcome = run(before, code)
    step = None
    preview = None
    if outcome.table is not None:
        step = history.prepare(
            before,
            dataclasses.replace(before, frame=outcome.table, error=None),
            outcome.title,
            code,
            result_is_table=outcome.result_is_table,
        )
        preview = preview_columns(step.table.frame, rows)
    return Change(step, base, outcome.reply, preview)


def undo_step(rows: Optional[int] = None) -> tuple:
    """Goes one step back, when there is one; answers as current_table."""
    return _answer_after(history.undo, rows)


def redo_step(rows: Optional[int] = None) -> tuple:
    return _answer_after(history.redo, rows)


def go_to_step(step: str, rows: Optional[int] = None) -> tuple:
    """Goes back or forward to the step with the id `step` (a text); an unknown one stays."""
    return _answer_after(lambda: history.go_to_step(int(step)), rows)


def current_table(rows: Optional[int] = None) -> tuple:
    """(description, preview) of the current table: the description is JSON {"step", "change",
    "history": see history.status, "sheets": see reading.sheets_of, "view": see
    views.table_view}; the preview, in the form preview_columns gives, is whole, or holds the
    first `rows` rows."""
    return _answer_after(lambda: None, rows)


def _answer_after(change, rows: Optional[int] = None) -> tuple:
    # The change and its description under one hold of the lock; the preview of that table, which
    # may take a while and never changes, after it.
    with history.lock():
        change()
        described = _described()
        table = state.current()
    return (described, _preview_of(table, rows))


def _described(**extra) -> str:
    status = history.status()
    description = {
        "step": status["step"],
        "change": status["change"],
        "history": status,
        "sheets": sheets_of(state.current()),
        "view": views.table_view(),
        "on_cluster": lazy_tables.is_lazy(state.current().frame),
        **extra,
    }
    return json.dumps(description, ensure_ascii=False)


def _current_with_changes():
    with history.lock():
        return state.current(), history.changes()


def _preview_of(table: state.Table, rows: Optional[int] = None) -> tuple:
    if table.frame is not None:
        return preview_columns(table.frame, rows)
    outline = {"columns": [], "rows": [], "error": table.error}
    return (json.dumps(outline, ensure_ascii=False), 0, [])
