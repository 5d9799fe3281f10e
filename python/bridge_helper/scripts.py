"""Running code on the loaded table: library scripts and code from the chat, which see it as `df`.

The code runs on a copy, so a script that raises or is stopped midway leaves the loaded table as it
was; only a finished run's outcome becomes the loaded table.
"""

import builtins
import dataclasses

import numpy as np
import pandas as pd

from . import state


def execute_script(code: str) -> str:
    """Runs `code` against a copy of the current data and keeps what it leaves behind.

    The code sees the copy as `df`, with `pd` and `np`, in one namespace (so `locals()` holds `df`
    too). Afterwards a DataFrame or Series left in `result` becomes the current data, otherwise
    whatever `df` then holds. An exception propagates and leaves the current data untouched.
    """
    before = state.current()
    had_data = before.frame is not None
    working = before.frame.copy() if had_data else pd.DataFrame()
    namespace = {
        "__name__": "__main__",
        "__builtins__": builtins,
        "df": working,
        "pd": pd,
        "np": np,
    }
    exec(compile(code, "<script>", "exec"), namespace)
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
    state.publish(dataclasses.replace(before, frame=outcome))
    return status


def _script_outcome(namespace: dict) -> pd.DataFrame:
    result = namespace.get("result")
    if isinstance(result, pd.Series):
        return _series_table(result)
    if isinstance(result, pd.DataFrame):
        return result
    if "df" not in namespace:
        raise NameError(
            "The script removed `df` and left no DataFrame in `result`; the data was not changed"
        )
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
