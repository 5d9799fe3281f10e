"""Running code on the loaded table: library scripts and code from the chat, which see it as `df`.

The code runs on a copy, so a script that raises or is stopped midway leaves the loaded table as it
was; only a finished run's outcome becomes the loaded table.

Code from the chat may also answer: a value left in `result` and the charts it drew come back
with the run (`execute_answer`), and there only `df` is the table.
"""

import builtins
import dataclasses
import json

import numpy as np
import pandas as pd

from . import charts, history, state
from .answers import answer_value


def execute_script(code: str) -> str:
    """Runs `code` against a copy of the current data and keeps what it leaves behind.

    The code sees the copy as `df`, with `pd` and `np`, in one namespace (so `locals()` holds `df`
    too). Afterwards a DataFrame or Series left in `result` becomes the current data, otherwise
    whatever `df` then holds. An exception propagates and leaves the current data untouched.
    """
    before, working, namespace = _run(code)
    had_data = before.frame is not None
    outcome = _script_outcome(namespace)
    if not had_data and outcome is working and outcome.empty and len(outcome.columns) == 0:
        return "Script finished; there is no data loaded"
    if had_data and outcome is working and outcome.equals(before.frame):
        # Typically code that computed something but never assigned it.
        return "Script finished; the data did not change (assign the new table to `df` or `result`)"
    rows, columns = outcome.shape
    status = f"Script finished: {rows} rows × {columns} columns"
    # Publishing is the last step: a stop that arrives after it cannot be raised before the return,
    # so a run reported as stopped never changed the data.
    history.record(
        dataclasses.replace(before, frame=outcome), step_title(code), code, result_is_table=True
    )
    return status


def execute_answer(code: str) -> str:
    """Runs `code` as `execute_script` does, except that `result` is an answer, never the table:
    the data changes only when the code changes `df`.

    Returns JSON: {"status": text, "data_changed": bool, "result": an answer value or null,
    "charts": [{"svg", "svg_dark", "width", "height"}], "charts_left_out": n,
    "charts_too_large": n}. `data_changed` is false when `df` ends equal to the table the run
    started from, so a run that only answers leaves nothing to record.
    """
    charts.prepare()
    try:
        before, working, namespace = _run(code)
    finally:
        drawn = charts.collect()
    had_data = before.frame is not None
    table = _table_left_in_df(namespace, "The script removed `df`; the data was not changed")
    answer = answer_value(namespace.get("result"))
    if had_data:
        # Equal labels, types and values: a reassigned but identical table is no change.
        changed = not table.equals(before.frame)
    else:
        changed = not (table is working and table.empty and len(table.columns) == 0)
    if changed:
        rows, columns = table.shape
        status = f"Script finished: {rows} rows × {columns} columns"
        # As in execute_script, publishing is the last step that can be stopped.
        history.record(dataclasses.replace(before, frame=table), step_title(code), code)
    elif answer is not None or drawn["charts"]:
        status = "Script finished with an answer; the data did not change"
    else:
        status = "Script finished; the data did not change"
    return json.dumps(
        {"status": status, "data_changed": changed, "result": answer, **drawn},
        ensure_ascii=False,
    )


def step_title(code: str) -> str:
    """The first comment of the code, else its first line: what the steps list calls the run."""
    lines = [line.strip() for line in code.splitlines() if line.strip()]
    for line in lines:
        if line.startswith("#"):
            text = line.lstrip("#").strip()
            if text:
                return text[:80]
    return lines[0][:80] if lines else ""


def _run(code: str):
    before = state.current()
    working = before.frame.copy() if before.frame is not None else pd.DataFrame()
    namespace = {
        "__name__": "__main__",
        "__builtins__": builtins,
        "df": working,
        "pd": pd,
        "np": np,
    }
    exec(compile(code, "<script>", "exec"), namespace)
    return before, working, namespace


def _script_outcome(namespace: dict) -> pd.DataFrame:
    result = namespace.get("result")
    if isinstance(result, pd.Series):
        return _series_table(result)
    if isinstance(result, pd.DataFrame):
        return result
    return _table_left_in_df(
        namespace,
        "The script removed `df` and left no DataFrame in `result`; the data was not changed",
    )


def _table_left_in_df(namespace: dict, removed_message: str) -> pd.DataFrame:
    if "df" not in namespace:
        raise NameError(removed_message)
    table = namespace["df"]
    if isinstance(table, pd.Series):
        return _series_table(table)
    if not isinstance(table, pd.DataFrame):
        raise TypeError(
            f"The script left `df` as {type(table).__name__}, not a DataFrame; "
            "the data was not changed"
        )
    return table


def _series_table(series: pd.Series) -> pd.DataFrame:
    return series.to_frame(name=series.name if series.name is not None else "value")
