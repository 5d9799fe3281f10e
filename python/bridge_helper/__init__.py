"""Table engine behind Vellora's data pane.

The application's embedded interpreter imports this package and calls the functions gathered
here. The loaded table lives only in this package (`state`, owned by `history` as a numbered
step); the application keeps nothing but the preview these functions hand back: as JSON text, or,
from the `_columns` variants and the calls of `changes`, as whole columns that the application
reads without a text in between (a large preview moves several times faster). The calls of
`changes` also say which step and change each answer describes. Every function either returns its result or raises: the application turns a raise into
its own error text, so messages raised here are written for the user to read.
"""

from . import charts, history, state
from .cluster import cluster_status, configure_cluster
from .cluster import stop as stop_cluster
from .changes import (
    current_table,
    go_to_step,
    open_failed,
    open_table,
    redo_step,
    run_answer,
    run_script,
    undo_step,
)
from .history_calls import history_status
from .export import get_suggested_filename, save_current_data
from .preview import get_current_preview, get_current_preview_columns
from .reading import get_workbook_sheets, load_and_preview, load_and_preview_columns, peek_table
from .scripts import execute_answer, execute_script
from .views import set_view, view_window
from .steps_script import save_steps_script, suggested_steps_script_name

# The inner steps that the tests check one by one, under the names the tests use.
from .preview import preview_json as _preview_json
from .workbook_limits import check_workbook_limits as _check_workbook_limits
from .writers import first_text_longer_than as _first_text_longer_than
from .writers import write_xlsx as _write_xlsx
from .writers import write_xlsx_natively as _write_xlsx_natively
from .xlsx_reading import read_xlsx_natively as _read_xlsx_natively

__all__ = [
    "cluster_status",
    "configure_cluster",
    "stop_cluster",
    "current_table",
    "execute_answer",
    "execute_script",
    "get_current_preview",
    "get_current_preview_columns",
    "get_suggested_filename",
    "get_workbook_sheets",
    "go_to_step",
    "history_status",
    "redo_step",
    "undo_step",
    "load_and_preview",
    "load_and_preview_columns",
    "open_failed",
    "open_table",
    "peek_table",
    "run_answer",
    "run_script",
    "save_current_data",
    "save_steps_script",
    "set_view",
    "view_window",
    "suggested_steps_script_name",
]

# Importing the package again (importlib.reload, as tests do to start afresh) runs this file but
# not its modules, which keep the one loaded table they share: it starts empty here, as one more
# change when something was loaded, so that answers given before stay older than any after.
history.reset()
