"""Undo and redo as the application calls them: each answers with the history's status as JSON."""

import json

from . import history


def history_status() -> str:
    """{"can_undo", "can_redo", "position", "steps": [{"id", "title", "code", "ran_at"}], "notice",
    "kept_bytes", "can_save_script"}: see history.status."""
    return json.dumps(history.status(), ensure_ascii=False)


def undo_step() -> str:
    """Goes back one step, when there is one, and answers as history_status."""
    history.undo()
    return history_status()


def go_to_step(step: str) -> str:
    """Goes back or forward to the step with the id `step` (a text); an unknown one stays."""
    history.go_to_step(int(step))
    return history_status()


def redo_step() -> str:
    history.redo()
    return history_status()
