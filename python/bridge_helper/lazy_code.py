"""Code that would bring a whole lazy table into this program, found before the code runs.

On a table computed on a cluster (see lazy_tables), `df.compute()` asks the cluster to send every
row here: past the size this program opens in memory, that is the very thing the cluster is for
avoiding. The check reads the code: it follows `df`, and every name assigned from it, through the
operations that keep one row per row (filters, column choices, new columns, sorting), and refuses
such a table being computed, iterated or handed to pandas. Aggregates (sums, counts, group-bys,
`head`) are small and may be computed.
"""

from __future__ import annotations

import ast
from typing import Optional, Set

# Methods whose result has as many rows as the table they are called on (or a filter of them).
_ROW_KEEPING_METHODS = frozenset(
    """
    abs assign astype bfill clip copy drop drop_duplicates dropna ffill fillna isin isna
    isnull map map_partitions mask notna notnull query rename replace reset_index round
    select_dtypes set_index shift sort_values transform where apply persist repartition
    """.split()
)
# Attributes of a table or column that are small: its shape, names and types. Any other public
# attribute (a column, `loc`, a column's `str` or `dt`) is as long as the table.
_REDUCING_ATTRIBUTES = frozenset(
    "columns dtypes dtype name npartitions divisions shape size ndim".split()
)
# Calls that bring what they are called on into this program.
_PULLING_METHODS = frozenset("compute to_records iterrows itertuples items to_pandas".split())
_PULLING_FUNCTIONS = frozenset("DataFrame Series compute".split())


def whole_table_pull(code: str) -> Optional[str]:
    """The source text of the first expression in `code` that brings the whole of `df` (or a
    table as long as it) into this program; None when there is none, or the code does not parse
    (running it then reports the syntax error)."""
    try:
        tree = ast.parse(code)
    except SyntaxError:
        return None
    finder = _PullFinder(code)
    finder.visit(tree)
    return finder.found


class _PullFinder(ast.NodeVisitor):
    def __init__(self, code: str):
        self.code = code
        self.whole: Set[str] = {"df"}
        self.found: Optional[str] = None

    def visit_Assign(self, node: ast.Assign) -> None:
        self.generic_visit(node)
        is_whole = self._is_whole(node.value)
        for target in node.targets:
            self._mark(target, is_whole)

    def visit_For(self, node: ast.For) -> None:
        # Iterating a table gives its column names; iterating a column gives every value.
        if not isinstance(node.iter, ast.Name) and self._is_whole(node.iter):
            self._found(node.iter)
        self.generic_visit(node)

    def visit_Call(self, node: ast.Call) -> None:
        function = node.func
        if isinstance(function, ast.Attribute) and function.attr in _PULLING_METHODS:
            if self._is_whole(function.value):
                self._found(node)
        name = _called_name(function)
        if name in _PULLING_FUNCTIONS and any(self._is_whole(argument) for argument in node.args):
            self._found(node)
        self.generic_visit(node)

    def _mark(self, target, is_whole: bool) -> None:
        if isinstance(target, ast.Name):
            if is_whole:
                self.whole.add(target.id)
            else:
                self.whole.discard(target.id)
        elif isinstance(target, (ast.Tuple, ast.List)):
            for element in target.elts:
                self._mark(element, False)

    def _is_whole(self, node) -> bool:
        if isinstance(node, ast.Name):
            return node.id in self.whole
        if isinstance(node, ast.Subscript):
            return self._is_whole(node.value)
        if isinstance(node, ast.Attribute):
            return (
                self._is_whole(node.value)
                and not node.attr.startswith("_")
                and node.attr not in _REDUCING_ATTRIBUTES
            )
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute):
            return node.func.attr in _ROW_KEEPING_METHODS and self._is_whole(node.func.value)
        if isinstance(node, ast.BinOp):
            return self._is_whole(node.left) or self._is_whole(node.right)
        if isinstance(node, ast.UnaryOp):
            return self._is_whole(node.operand)
        if isinstance(node, ast.Compare):
            return self._is_whole(node.left) or any(map(self._is_whole, node.comparators))
        return False

    def _found(self, node) -> None:
        if self.found is None:
            self.found = ast.get_source_segment(self.code, node) or ast.dump(node)


def _called_name(function) -> Optional[str]:
    if isinstance(function, ast.Name):
        return function.id
    if isinstance(function, ast.Attribute):
        return function.attr if isinstance(function.value, ast.Name) else None
    return None
