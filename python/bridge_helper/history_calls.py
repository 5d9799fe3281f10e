"""The history's status as the application reads it: JSON text."""

import json

from . import history


def history_status() -> str:
    """{"step", "change", "can_undo", "can_redo", "position", "steps": [{"id", "title", "code",
    "ran_at", "failed_open"}], "notice", "kept_bytes", "can_save_script"}: see history.status."""
    return json.dumps(history.status(), ensure_ascii=False)
