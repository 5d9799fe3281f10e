"""Running code on the loaded table: library scripts and code from the chat, which see it as `df`.

The code runs on a copy, so a script that raises or is stopped midway leaves the loaded table as it
was. The runs here record nothing: their outcome becomes a step through `history` (see `changes`
for the runs the user can stop).

Code from the chat may also answer: a value left in `result` and the charts it drew come back
with the run (`execute_answer`), and there only `df` is the table.
"""

import builtins
import json
from typing import NamedTuple, Optional

import numpy as np
import pandas as pd

from . import charts, history, lazy_tables, state
from .answers import answer_value


class RunOutcome(NamedTuple):
    """What a finished run leaves: the new table (None when the table stays as it was), what the
    steps list calls it, whether `result` replaced the table, and the reply for the application."""

    table: Optional[pd.DataFrame]
    title: str
    result_is_table: bool
    reply: dict


def execute_script(code: str) -> str:
    """Runs `code` against a copy of the current data and keeps what it leaves behind.

    The code sees the copy as `df`, with `pd` and `np`, in one namespace (so `locals()` holds `df`
    too). Afterwards a DataFrame or Series left in `result` becomes the current data, otherwise
    whatever `df` then holds. An exception propagates and leaves the current data untouched.
    """
    return _run_and_record(script_run, code)["status"]


def execute_answer(code: str) -> str:
    """Runs `code` as `execute_script` does, except that `result` is an answer, never the table:
    the data changes only when the code changes `df`.

    Returns JSON: {"status": text, "data_changed": bool, "result": an answer value or null,
    "charts": [{"svg", "svg_dark", "width", "height"}], "charts_left_out": n,
    "charts_too_large": n}. `data_changed` is false when `df` ends equal to the table the run
    started from, so a run that only answers leaves nothing to record.
    """
    return json.dumps(_run_and_record(answer_run, code), ensure_ascii=False)


def script_run(before: state.Table, code: str) -> RunOutcome:
    """Runs a library script on a copy of `before`'s table; nothing is recorded here."""
    working, namespace = _run(before, code)
    had_data = before.frame is not None
    outcome = _script_outcome(namespace)
    if not had_data and outcome is working and outcome.empty and len(outcome.columns) == 0:
        return _unchanged("Script finished; there is no data loaded")
    if had_data and outcome is working and _same_table(outcome, before.frame):
        # Typically code that computed something but never assigned it.
        return _unchanged(
            "Script finished; the data did not change (assign the new table to `df` or `result`)"
        )
    return RunOutcome(
        outcome, step_title(code), True, {"status": _finished(outcome), "data_changed": True}
    )


def answer_run(before: state.Table, code: str) -> RunOutcome:
    """Runs code from the chat on a copy of `before`'s table; the reply is execute_answer's."""
    charts.prepare()
    try:
        working, namespace = _run(before, code)
    finally:
        drawn = charts.collect()
    had_data = before.frame is not None
    table = _table_left_in_df(namespace, "The script removed `df`; the data was not changed")
    answer = answer_value(lazy_tables.answer_of(namespace.get("result")))
    if had_data:
        # Equal labels, types and values: a reassigned but identical table is no change.
        changed = not _same_table(table, before.frame)
    else:
        changed = not (table is working and table.empty and len(table.columns) == 0)
    if changed:
        status = _finished(table)
    elif answer is not None or drawn["charts"]:
        status = "Script finished with an answer; the data did not change"
    else:
        status = "Script finished; the data did not change"
    reply = {"status": status, "data_changed": changed, "result": answer, **drawn}
    return RunOutcome(table if changed else None, step_title(code), False, reply)


def _same_table(table, before) -> bool:
    # Equal labels, types and values; two lazy tables are equal when their recipes are.
    if lazy_tables.is_lazy(table) or lazy_tables.is_lazy(before):
        return (
            lazy_tables.is_lazy(table)
            and lazy_tables.is_lazy(before)
            and table._name == before._name
        )
    return table.equals(before)


def _finished(table) -> str:
    rows = lazy_tables.row_count(table) if lazy_tables.is_lazy(table) else len(table)
    return f"Script finished: {rows} rows × {len(table.columns)} columns"


def _unchanged(status: str) -> RunOutcome:
    return RunOutcome(None, "", True, {"status": status, "data_changed": False})


def _run_and_record(run, code: str) -> dict:
    # Without a way to stop it, the run and its record need not be apart.
    with history.lock():
        before = state.current()
    outcome = run(before, code)
    if outcome.table is not None:
        history.commit(
            history.prepare(
                before,
                state.Table(outcome.table, before.source_path, before.sheets, before.sheet),
                outcome.title,
                code,
                result_is_table=outcome.result_is_table,
            )
        )
    return outcome.reply


def step_title(code: str) -> str:
    """The first comment of the code, else its first line: what the steps list calls the run."""
    lines = [line.strip() for line in code.splitlines() if line.strip()]
    for line in lines:
        if line.startswith("#"):
            text = line.lstrip("#").strip()
            if text:
                return text[:80]
    return lines[0][:80] if lines else ""


def _run(before: state.Table, code: str):
    working = before.frame.copy() if before.frame is not None else pd.DataFrame()
    namespace = {
        "__name__": "__main__",
        "__builtins__": builtins,
        "df": working,
        "pd": pd,
        "np": np,
    }
    if lazy_tables.is_lazy(working):
        lazy_tables.refuse_whole_table_pull(working, code)
        import dask.config as dask_config
        import dask.dataframe as dd

        namespace["dd"] = dd
        with dask_config.set(scheduler=lazy_tables.cluster_scheduler):
            exec(compile(code, "<script>", "exec"), namespace)
        return working, namespace
    exec(compile(code, "<script>", "exec"), namespace)
    return working, namespace


def _script_outcome(namespace: dict) -> pd.DataFrame:
    result = namespace.get("result")
    if isinstance(result, pd.Series) or lazy_tables.is_lazy_series(result):
        return _series_table(result)
    if isinstance(result, pd.DataFrame) or lazy_tables.is_lazy(result):
        return result
    return _table_left_in_df(
        namespace,
        "The script removed `df` and left no DataFrame in `result`; the data was not changed",
    )


def _table_left_in_df(namespace: dict, removed_message: str) -> pd.DataFrame:
    if "df" not in namespace:
        raise NameError(removed_message)
    table = namespace["df"]
    if isinstance(table, pd.Series) or lazy_tables.is_lazy_series(table):
        return _series_table(table)
    if not (isinstance(table, pd.DataFrame) or lazy_tables.is_lazy(table)):
        raise TypeError(
            f"The script left `df` as {type(table).__name__}, not a DataFrame; "
            "the data was not changed"
        )
    return table


def _series_table(series: pd.Series) -> pd.DataFrame:
    return series.to_frame(name=series.name if series.name is not None else "value")
