"""The steps the loaded table went through, written out as a Python script that makes it again.

The script needs nothing but Python with pandas (and numpy, which pandas brings): it reads the
file with pandas' own readers and the arguments the load used, runs each step's code the way the
step ran here (a fresh namespace holding a copy of the table as `df`, with `pd` and `np`), and
writes the result. It starts at the last file loaded: what came before that load made a table the
load replaced. Steps whose making is not known are named in comments, and the script then says
that its result may differ.
"""

import ast
import json
import os
import time
import unicodedata
from typing import Optional

from . import history
from .export_files import write_atomically
from .messages import describe, readable

SUGGESTED_NAME_WITHOUT_SOURCE = "steps.py"

_PREAMBLE = '''\
# Makes again the table {program} showed: reads the file, applies the steps taken there, and
# writes the result.
#
#     python3 {script_name} [SOURCE [OUTPUT]]
#
# SOURCE is the file to read, by default the one read in {program} (SOURCE below). OUTPUT is where
# the result goes, by default beside SOURCE with "_result.csv" in place of its extension. An
# OUTPUT ending in .xlsx is written as an Excel workbook, one ending in .pkl as a pandas pickle
# (which keeps every column's type), anything else as CSV in UTF-8. Needs Python 3 with pandas.
{dask_usage}
import builtins
import os
import sys

# Steps that draw charts draw them off screen.
os.environ.setdefault("MPLBACKEND", "Agg")

import numpy as np
import pandas as pd
{dask_imports}
SOURCE = {source!r}


def run_step(df, code, name, result_is_table):
    """Runs one step's code as {program} ran it: on a copy of the table, seen as `df`."""
    namespace = {{
        "__name__": "__main__",
        "__builtins__": builtins,
        "df": df.copy(),
        "pd": pd,
        "np": np,{dask_namespace}
    }}
    exec(compile(code, name, "exec"), namespace)
    result = namespace.get("result")
    if result_is_table and isinstance(result, TABLES + SERIES):
        table = result
    elif "df" in namespace:
        table = namespace["df"]
    else:
        raise NameError(name + " removed `df`")
    if isinstance(table, SERIES):
        table = table.to_frame(name=table.name if table.name is not None else "value")
    if not isinstance(table, TABLES):
        raise TypeError(name + " left `df` as " + type(table).__name__ + ", not a table")
    return table


def shown_table(frame):
    """The table as {program} shows and exports it: a meaningful index becomes leading columns."""
    index = frame.index
    meaningful = any(name is not None for name in index.names) or isinstance(index, pd.MultiIndex)
    if not meaningful and len(index) > 0:
        meaningful = not pd.api.types.is_integer_dtype(index.dtype)
    return frame.reset_index(allow_duplicates=True) if meaningful else frame


def write_result(frame, output):
    extension = os.path.splitext(output)[1].lower(){dask_write}
    if extension == ".pkl":
        frame.to_pickle(output)
    elif extension == ".xlsx":
        shown_table(frame).to_excel(output, index=False)
    else:
        shown_table(frame).to_csv(output, index=False, encoding="utf-8-sig")


arguments = sys.argv[1:]{dask_arguments}
source = arguments[0] if arguments else SOURCE
if len(arguments) > 1:
    output = arguments[1]
else:
    output = os.path.splitext(source)[0] + "_result.csv"
'''

# A table computed on a Dask cluster is made again with Dask: on the cluster named with --cluster,
# or else on this computer.
_DASK_USAGE = """#
# The table was computed on a Dask cluster, and the script makes it again with Dask (Python 3 with
# dask and distributed): on the cluster at ADDRESS with --cluster ADDRESS (for example
# --cluster tcp://192.168.1.20:8786; its workers must be able to read SOURCE), or else on this
# computer.
"""

_DASK_IMPORTS = """import dask
import dask.dataframe as dd

TABLES = (pd.DataFrame, dd.DataFrame)
SERIES = (pd.Series, dd.Series)
"""

_PANDAS_IMPORTS = """
TABLES = (pd.DataFrame,)
SERIES = (pd.Series,)
"""

_DASK_NAMESPACE = """
        "dd": dd,"""

_DASK_WRITE = """
    if isinstance(frame, dd.DataFrame):
        # As the grid shows it: float columns whose values are all whole are integers.
        floats = [name for name, kind in frame.dtypes.items() if kind.kind == "f"]
        whole = dask.compute(*[((frame[name] % 1 == 0) | frame[name].isna()).all() for name in floats])
        for name, is_whole in zip(floats, whole):
            if is_whole:
                frame[name] = frame[name].astype("Int64")
        if extension not in (".xlsx", ".pkl"):
            # A partition at a time, so no more than one is ever here.
            with open(output, "w", encoding="utf-8-sig", newline="") as file:
                for number, part in enumerate(frame.to_delayed()):
                    shown_table(part.compute()).to_csv(file, index=False, header=number == 0)
            return
        frame = frame.compute()"""

_DASK_ARGUMENTS = """
if arguments[:1] == ["--cluster"] and len(arguments) > 1:
    from distributed import Client

    client = Client(arguments[1])
    arguments = arguments[2:]"""

_SKIPPED_WARNING = """
print(
    "Warning: {count} of the steps could not be replayed (see the comments in this script); "
    "the result may differ from the table {program} showed.",
    file=sys.stderr,
)
"""

_ENDING = """
write_result(df, output)
print(f"Wrote {len(df)} rows and {len(df.columns)} columns to {output}")
"""

PROGRAM = "Vellora"


def steps_script_text(script_name: str = "steps.py", saved_at: Optional[float] = None) -> str:
    """The script for the steps up to the current one; ValueError when they do not start from a
    file (nothing loaded, or the load was not one this can repeat)."""
    steps = history.steps_to_current()
    start = history.last_load(steps)
    if start is None:
        raise ValueError("There are no steps to save: open a file first")
    load, rest = steps[start], steps[start + 1 :]
    source = dict(load.source)
    reader, path = source.pop("reader"), source.pop("path")
    on_dask = reader == "dask_csv"
    lines = [
        "# Saved by {} on {}.".format(
            PROGRAM, _local_time(saved_at if saved_at is not None else time.time())
        ),
        "# The file read: {}.".format(_comment_text(readable(os.path.basename(path)))),
        _PREAMBLE.format(
            program=PROGRAM,
            script_name=_comment_text(script_name),
            source=path,
            dask_imports=_DASK_IMPORTS if on_dask else _PANDAS_IMPORTS,
            dask_namespace=_DASK_NAMESPACE if on_dask else "",
            dask_write=_DASK_WRITE if on_dask else "",
            dask_arguments=_DASK_ARGUMENTS if on_dask else "",
            dask_usage=_DASK_USAGE if on_dask else "",
        ),
        _step_comment("Opened " + load.title, load.ran_at),
        "df = {}(source{})".format(_reader_call(reader), _keyword_arguments(source)),
    ]
    skipped = 0
    for number, step in enumerate(rest, start=1):
        lines.append("")
        lines.append(_step_comment(step.title, step.ran_at))
        if step.code is None:
            skipped += 1
            lines.append(
                "# This step cannot be replayed: the code that made it is not known. "
                "The table after it may differ."
            )
            continue
        lines.append("STEP_{} = {}".format(number, _string_literal(step.code)))
        lines.append(
            "df = run_step(df, STEP_{0}, {1!r}, result_is_table={2})".format(
                number, "<step {}>".format(number), step.result_is_table
            )
        )
    if skipped:
        lines.append(_SKIPPED_WARNING.format(count=skipped, program=PROGRAM))
    lines.append(_ENDING)
    return "\n".join(lines)


def suggested_steps_script_name() -> str:
    """The last loaded file's stem with "_steps.py", or a fixed name when there is none."""
    steps = history.steps_to_current()
    start = history.last_load(steps)
    if start is None:
        return SUGGESTED_NAME_WITHOUT_SOURCE
    stem = os.path.splitext(os.path.basename(steps[start].source["path"]))[0]
    return readable(stem) + "_steps.py"


def save_steps_script(path: str) -> str:
    """Writes the steps script to `path`, whole or not at all. Answers JSON {"saved": bool,
    "message": text for the user}, never raises for a failure it can describe."""
    try:
        text = steps_script_text(readable(os.path.basename(path)))

        def write(temporary: str) -> None:
            with open(temporary, "w", encoding="utf-8", newline="\n") as file:
                file.write(text)

        write_atomically(path, ".py", write)
    except (OSError, ValueError) as error:
        message = str(error) if isinstance(error, ValueError) else describe(error)
        return json.dumps({"saved": False, "message": message}, ensure_ascii=False)
    return json.dumps(
        {"saved": True, "message": readable(os.path.basename(path))}, ensure_ascii=False
    )


def _reader_call(reader: str) -> str:
    return {"csv": "pd.read_csv", "excel": "pd.read_excel", "dask_csv": "dd.read_csv"}[reader]


def _keyword_arguments(arguments: dict) -> str:
    return "".join(", {}={!r}".format(key, value) for key, value in arguments.items())


def _string_literal(text: str) -> str:
    """`text` as a Python literal: a raw triple-quoted block when that reads back the same,
    else the plain escaped form."""
    readable_form = "r'''" + text + "'''"
    if "\r" not in text and all(
        character in "\n\t" or unicodedata.category(character)[0] != "C" for character in text
    ):
        try:
            if ast.literal_eval(readable_form) == text:
                return readable_form
        except (SyntaxError, ValueError):
            pass
    return repr(text)


def _step_comment(title: str, ran_at: float) -> str:
    return "# {} ({})".format(_comment_text(title) or "Step", _local_time(ran_at))


def _comment_text(text: str) -> str:
    # A comment ends at a line break; control characters would end it too, or hide text.
    return "".join(
        " " if unicodedata.category(character)[0] in "CZ" and character != " " else character
        for character in text
    ).strip()


def _local_time(seconds: float) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(seconds))
