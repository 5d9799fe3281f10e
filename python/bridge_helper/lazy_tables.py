"""Tables held as Dask DataFrames, computed on a cluster (see cluster): a file larger than this
program should hold, or one the user chose to open there.

Such a table is lazy: its steps are recipes, cheap to keep, and the program holds of it only what
the grid needs, worked out once per table on the cluster (`facts`): the partitions' lengths, the
first rows of each partition, and what a column's texts depend on beyond each cell. Every wait
for the cluster reports progress and can be cancelled; the cluster's failures come back as errors
written for the user.
"""

from __future__ import annotations

import os
import threading
from collections import OrderedDict
from typing import Callable, List, Optional

import numpy as np
import pandas as pd

from . import cluster, limits, worker_tasks
from .cluster import by_value
from .cluster_messages import message
from .progress import Progress

# A text file is read in blocks of this many bytes, one partition each: a window of the grid
# computes only the blocks it covers.
BLOCK_BYTES = 32 * 1024**2
# The rows of each partition kept in `facts`: the table's first rows, and a sample for the widths
# of its columns.
HEAD_ROWS = 200
# How long a wait for the cluster sleeps between looks at its progress (and at a cancel).
POLL_SECONDS = 0.1

_facts_lock = threading.Lock()
# The facts of recent tables, by the name of their Dask graph (equal names, equal tables).
_facts: "OrderedDict[str, dict]" = OrderedDict()
_FACTS_KEPT = 64

# Tables larger than this open on the cluster (None: a quarter of the physical memory, or
# VELLORA_CLUSTER_THRESHOLD_MB when set); every file does when the user asked for that.
_threshold_bytes: Optional[int] = None
_every_file = False


def is_lazy(frame) -> bool:
    """Whether `frame` is a Dask DataFrame (checked without importing Dask)."""
    return type(frame).__name__ == "DataFrame" and type(frame).__module__.startswith("dask.")


def is_lazy_series(value) -> bool:
    return type(value).__name__ == "Series" and type(value).__module__.startswith("dask.")


def is_lazy_value(value) -> bool:
    """Whether `value` is any Dask collection: a DataFrame, a Series or a scalar."""
    return type(value).__module__.startswith("dask.")


def threshold_bytes() -> int:
    if _threshold_bytes is not None:
        return _threshold_bytes
    configured = os.environ.get("VELLORA_CLUSTER_THRESHOLD_MB", "").strip()
    if configured.isdigit():
        return int(configured) * 1024**2
    try:
        return os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // 4
    except (ValueError, OSError, AttributeError):
        return 2 * 1024**3


def set_threshold_bytes(threshold: Optional[int]) -> None:
    """Files larger than `threshold` bytes open on the cluster; None or a negative number: a
    quarter of the physical memory."""
    global _threshold_bytes
    _threshold_bytes = None if threshold is None or threshold < 0 else int(threshold)


def set_every_file(every_file: bool) -> None:
    """Whether every text file opens on the cluster, whatever its size."""
    global _every_file
    _every_file = bool(every_file)


def opens_on_cluster(size: int) -> bool:
    """Whether a text file of `size` bytes opens on the cluster when nothing else is asked."""
    return _every_file or size > threshold_bytes()


def read_csv(path: str, name: str, arguments: dict, progress: Progress):
    """The text file at `path` as a Dask DataFrame read with pandas' `arguments`, worked out on the
    cluster with progress in bytes read (see `facts`), and the keyword arguments of dd.read_csv
    that give it."""
    import dask.dataframe as dd

    # UTF-16 cannot be cut into blocks at line-feed bytes: such a file is one partition.
    blocksize = None if arguments.get("encoding") == "utf-16" else BLOCK_BYTES
    # Integers read as floats: a later block may hold a missing value the first one did not.
    keywords = {
        "blocksize": blocksize,
        "sample": limits.ENCODING_SAMPLE_BYTES * 4,
        "assume_missing": True,
        **arguments,
    }
    try:
        frame = dd.read_csv(path, **keywords)
    except Exception as error:
        raise ValueError(f"'{name}' could not be read as CSV: {_first_line(error)}") from None
    facts(frame, progress, total_bytes=os.path.getsize(path), name=name)
    return frame, keywords


def facts(frame, progress: Progress = Progress(), total_bytes: int = 0, name: str = "") -> dict:
    """{"lengths": rows of each partition, "bytes": the table's memory in pandas, "hints": see
    rendering.column_hint, "heads": the first HEAD_ROWS rows of each partition}, worked out once
    per table on the cluster."""
    key = frame._name
    with _facts_lock:
        if key in _facts:
            _facts.move_to_end(key)
            return _facts[key]
    from dask import delayed

    column_count = min(len(plain_meta(frame).columns), limits.PREVIEW_MAX_COLUMNS)
    parts = frame.to_delayed()
    tasks = [
        delayed(by_value(worker_tasks.partition_facts))(part, column_count, HEAD_ROWS)
        for part in parts
    ]
    found = worker_tasks.combined_facts(compute(tasks, progress, total_bytes, name))
    found["starts"] = np.concatenate([[0], np.cumsum(found["lengths"])]).astype(np.int64)
    with _facts_lock:
        _facts[key] = found
        while len(_facts) > _FACTS_KEPT:
            _facts.popitem(last=False)
    return found


def row_count(frame) -> int:
    return int(facts(frame)["starts"][-1])


def plain_meta(frame) -> pd.DataFrame:
    """The empty pandas frame with the columns the grid shows of `frame` (see plain_table)."""
    from .rendering import plain_table

    return plain_table(frame._meta)


def first_rows(frame, rows: int) -> pd.DataFrame:
    """The table's first `rows` rows, from the partitions' heads."""
    found = facts(frame)
    taken: List[pd.DataFrame] = []
    left = rows
    for length, head in zip(found["lengths"], found["heads"]):
        if left <= 0:
            break
        if len(head) < min(length, left):
            # The rows wanted go on past this partition's head: the cluster gives them.
            return rows_at(frame, slice(0, rows))
        taken.append(head.iloc[:left])
        left -= len(taken[-1])
    return pd.concat(taken) if taken else frame._meta


def rows_at(frame, positions, progress: Progress = Progress()) -> pd.DataFrame:
    """The rows at table `positions` (a slice or an array, in the order given), computing only
    the partitions they are in, and of those only the rows asked for."""
    from dask import delayed

    found = facts(frame)
    starts = found["starts"]
    total = int(starts[-1])
    if isinstance(positions, slice):
        positions = np.arange(total, dtype=np.int64)[positions]
    positions = np.asarray(positions, dtype=np.int64)
    if len(positions) == 0:
        return frame._meta
    partitions = np.searchsorted(starts, positions, side="right") - 1
    parts = frame.to_delayed()
    wanted = np.unique(partitions)
    tasks = [
        delayed(by_value(worker_tasks.rows_at))(
            parts[index], positions[partitions == index] - starts[index]
        )
        for index in wanted
    ]
    pieces = compute(tasks, progress)
    gathered = pd.concat(pieces)
    # Back into the order asked for: the pieces hold the rows partition by partition.
    order = np.concatenate([np.flatnonzero(partitions == index) for index in wanted])
    placed = np.empty(len(order), dtype=np.int64)
    placed[order] = np.arange(len(order))
    return gathered.iloc[placed]


def answer_of(value):
    """A run's `result` made ready to show: a lazy value is computed on the cluster, whole when it
    is one partition (an aggregate), else its first rows."""
    if not is_lazy_value(value):
        return value
    if hasattr(value, "npartitions") and value.npartitions > 1:
        value = value.head(limits.ANSWER_MAX_ROWS, npartitions=-1, compute=False)
    (computed,) = compute([value])
    return computed


def refuse_whole_table_pull(frame, code: str) -> None:
    """Raises when `code` would bring the whole of `frame`, a table larger than this program
    holds in memory, into the program (see lazy_code)."""
    from .lazy_code import whole_table_pull

    pull = whole_table_pull(code)
    if pull is None:
        return
    found = facts(frame)
    if found["bytes"] <= threshold_bytes():
        return
    rows = int(found["starts"][-1])
    raise ValueError(
        message("whole_table", code=pull, rows=rows, gigabytes=found["bytes"] / 1024**3)
    )


def compute(tasks: list, progress: Progress = Progress(), total_bytes: int = 0, name: str = ""):
    """The results of Dask `tasks` computed on the cluster, in order. Reports progress as the
    tasks finish (in bytes of `total_bytes` when given, else in tasks); a cancel through the
    progress, or a KeyboardInterrupt, cancels the tasks on the cluster and raises
    KeyboardInterrupt. Failures of the cluster raise ClusterError with a message for the user."""
    client = cluster.client()
    return _finished(client, client.compute(tasks), progress, total_bytes, name)


def cluster_scheduler(graph, keys, **options):
    """A Dask scheduler (`dask.compute(..., scheduler=cluster_scheduler)`) that computes on the
    cluster as `compute` does: code run on a lazy table computes there, and a Stop reaches it
    within a moment."""
    from dask.core import flatten

    client = cluster.client()
    futures = client.get(graph, keys, sync=False, **options)
    _finished(client, list(flatten(futures)), Progress(), 0, "")
    return client.gather(futures)


def _finished(client, futures: list, progress: Progress, total_bytes: int, name: str):
    finishing = threading.Event()
    for future in futures:
        future.add_done_callback(lambda _: finishing.set())
    try:
        count = len(futures)
        while True:
            finished = sum(future.done() for future in futures)
            if total_bytes:
                progress.step(
                    min(total_bytes, total_bytes * finished // max(count, 1)), total_bytes
                )
            else:
                progress.step(finished, count)
            if finished == count:
                break
            finishing.wait(POLL_SECONDS)
            finishing.clear()
            if any(future.status == "error" for future in futures):
                break
        return client.gather(futures)
    except BaseException as error:
        try:
            client.cancel(futures)
        except Exception:
            pass
        if isinstance(error, (KeyboardInterrupt, GeneratorExit)):
            raise
        raise cluster_failure(error, name) from None


def cluster_failure(error: BaseException, name: str = "") -> Exception:
    """`error`, raised while the cluster computed, as an error for the user to read."""
    kind = type(error).__name__
    if isinstance(error, cluster.ClusterError):
        return error
    if kind == "KilledWorker":
        return cluster.ClusterError(message("worker_ended"))
    if isinstance(error, FileNotFoundError) and name:
        return cluster.ClusterError(message("cannot_read", name=name))
    if kind in ("CommClosedError", "TimeoutError", "CancelledError") or isinstance(
        error, (OSError, TimeoutError)
    ):
        return cluster.ClusterError(message("stopped_answering", detail=_first_line(error)))
    return error if isinstance(error, Exception) else RuntimeError(_first_line(error))


def _first_line(error: BaseException) -> str:
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__
