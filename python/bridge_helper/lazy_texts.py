"""A lazy table (see lazy_tables) as the grid reads it: what `TableTexts` gives of a table in
memory, worked out on the cluster. A search and a sort go over every row there and hand back only
row positions; a window computes only the partitions its rows are in."""

from __future__ import annotations

from typing import Dict, List, Optional, Tuple

import numpy as np
import pandas as pd

from . import lazy_tables, limits, state, worker_tasks
from .cluster import by_value
from .preview import shortened
from .rendering import column_name, plain_table, render_column
from .table_texts import display_width


class LazyTableTexts:
    def __init__(self, table: state.Table):
        self.table = table
        self._frame = table.frame
        self._facts = lazy_tables.facts(table.frame)
        meta = lazy_tables.plain_meta(table.frame)
        self.row_count = int(self._facts["starts"][-1])
        self.column_count = min(meta.shape[1], limits.PREVIEW_MAX_COLUMNS)
        self.column_names = [
            shortened(column_name(name)) for name in meta.columns[: self.column_count]
        ]
        self._sorted: Dict[Tuple[int, bool], np.ndarray] = {}
        self._widths: Optional[List[int]] = None

    def hint(self, position: int):
        return self._facts["hints"][position]

    def widths(self) -> List[int]:
        """Each column's widest text among the first rows of every partition."""
        if self._widths is None:
            heads = [head for head in self._facts["heads"] if len(head)]
            sample = plain_table(pd.concat(heads)) if heads else None
            widths = []
            for position in range(self.column_count):
                texts = (
                    []
                    if sample is None
                    else render_column(sample.iloc[:, position], self.hint(position))
                )
                widest = max(map(display_width, texts), default=0)
                widths.append(min(widest, limits.PREVIEW_MAX_CELL_CHARS))
            self._widths = widths
        return self._widths

    def rows_frame(self, rows) -> pd.DataFrame:
        """The plain table's rows at `rows` (a slice or an array of positions), the grid's
        columns only."""
        part = lazy_tables.rows_at(self._frame, rows)
        return plain_table(part).iloc[:, : self.column_count]

    def search(self, lowered_needle: str, within: Optional[np.ndarray], progress) -> np.ndarray:
        """The positions of the rows, in table order, one of whose cells contains
        `lowered_needle`; only among `within` when given (a longer search after a shorter)."""
        from dask import delayed

        hints = [self.hint(position) for position in range(self.column_count)]
        starts = self._facts["starts"]
        parts = self._frame.to_delayed()
        tasks = [
            delayed(by_value(worker_tasks.matching_rows))(
                part, lowered_needle, hints, int(starts[index])
            )
            for index, part in enumerate(parts)
        ]
        found = lazy_tables.compute(tasks, progress)
        matches = np.concatenate(found) if found else np.zeros(0, dtype=np.int64)
        if within is not None:
            matches = matches[np.isin(matches, within, assume_unique=True)]
        return matches.astype(np.int64, copy=False)

    def sorted_rows(self, position: int, ascending: bool, progress) -> np.ndarray:
        """Every row's position in the grid's order of column `position` (see
        worker_tasks.sort_keys), sorted on the cluster."""
        key = (position, ascending)
        if key not in self._sorted:
            starts = [int(start) for start in self._facts["starts"][:-1]]
            keys = self._frame.map_partitions(
                by_value(worker_tasks.sort_keys),
                position,
                self.hint(position),
                ascending,
                starts,
                meta=worker_tasks.sort_key_meta(),
            )
            ordered = keys.sort_values("k", sort_function=by_value(worker_tasks.sort_partition))
            pieces = lazy_tables.compute(ordered["pos"].to_delayed(), progress)
            order = np.concatenate([np.asarray(piece, dtype=np.int64) for piece in pieces])
            self._sorted = {
                kept: rows for kept, rows in self._sorted.items() if kept[0] == position
            }
            self._sorted[key] = order
        return self._sorted[key]
