"""The checks that keep a hostile workbook from costing more than `limits` allows.

A reader materialises a sheet's whole extent (from A1 to its farthest cell), so one cell at
XFD1048576 costs 1.7e10 cells, and a workbook is a zip whose parts may inflate a thousandfold.
These checks run before a reader that trusts the file sees it; the native .xlsx reader applies the
same limits itself while it streams.
"""

import os
import re
import zipfile
import zlib

from . import limits
from .messages import readable

# Small parts (styles, a short sheet) may pack far better than the ratio without costing anything.
_EXPANSION_GRACE_BYTES = 1024**2
# A zip's list of parts is read whole; genuine workbooks have a few dozen.
_MAX_PARTS = 10_000


def too_large(name: str, reason: str) -> ValueError:
    return ValueError(f"'{name}' is too large to open: {reason}")


def check_workbook_limits(path: str) -> None:
    """Refuses a workbook whose reading would cost more than the WORKBOOK_* limits allow.

    For an .xlsx (a zip) the parts' declared sizes and packing ratios are checked first, then each
    XML part is streamed once to find the extent its cells really span: the `dimension` element
    is not trusted, and the bytes actually unpacked are counted, not the declared ones. An .xls
    cannot be packed, so its size on disk bounds what is read; its sheet's extent is checked
    before the table is built (`check_sheet_extent`). Raises ValueError with "... is too large
    to open: ..." past a limit; other trouble is left to the reader to report.
    """
    name = readable(os.path.basename(path))
    try:
        archive = zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError, ValueError):
        return
    with archive:
        parts = archive.infolist()
        if len(parts) > _MAX_PARTS:
            raise too_large(name, f"it holds {len(parts):,} parts (the limit is {_MAX_PARTS:,})")
        declared = sum(part.file_size for part in parts)
        packed = sum(part.compress_size for part in parts)
        if declared > limits.WORKBOOK_MAX_UNCOMPRESSED_BYTES:
            raise too_large(
                name,
                f"it unpacks to {declared:,} bytes (the limit is {limits.WORKBOOK_MAX_UNCOMPRESSED_BYTES:,})",
            )
        for part, size, packed_size in [
            (part, part.file_size, part.compress_size) for part in parts
        ] + [(None, declared, packed)]:
            if size > _EXPANSION_GRACE_BYTES and size > limits.WORKBOOK_MAX_EXPANSION_RATIO * max(
                packed_size, 1
            ):
                what = "it" if part is None else f"its part '{readable(part.filename)}'"
                raise too_large(
                    name,
                    f"{what} expands {size // max(packed_size, 1):,} times when unpacked "
                    f"(the limit is {limits.WORKBOOK_MAX_EXPANSION_RATIO})",
                )
        unpacked = 0
        try:
            for part in parts:
                unpacked = _check_part_extent(archive, part, name, unpacked)
        except (
            zipfile.BadZipFile,
            zlib.error,
            EOFError,
            OSError,
            RuntimeError,
            NotImplementedError,
        ):
            # A damaged or encrypted part: the reader says what is wrong with it, and zipfile
            # never unpacks more than a part declares.
            return


_SHEET_DATA = re.compile(rb"<([A-Za-z_][\w.-]*:)?sheetData[\s/>]")
_PART_CHUNK_BYTES = 4 * 1024**2
# A row longer than this (16,384 cells of a few hundred bytes each fit easily) is not a sheet.
_LONGEST_ROW_BYTES = 64 * 1024**2


class _SheetTags:
    """Byte patterns for the rows and cells of a sheet whose elements carry `prefix`.

    Counting tags is a plain byte search; reading places is a regular expression, first in the
    form nearly every writer uses (r="..." as the first attribute), and in the general form only
    for a stretch where the first does not account for every tag.
    """

    def __init__(self, prefix: bytes):
        endings = (b" ", b">", b"/>", b"\t", b"\n", b"\r")
        self.cell_starts = [b"<" + prefix + b"c" + ending for ending in endings]
        self.row_starts = [b"<" + prefix + b"row" + ending for ending in endings]
        self.row_end = b"</" + prefix + b"row>"
        p = re.escape(prefix)
        place = rb"\s[^>]*?\br\s*=\s*[\"']\$?"
        self.quick_column = re.compile(rb"<" + p + rb'c r="([A-Z]{1,3})')
        self.quick_cell_row = re.compile(rb"<" + p + rb'c r="[A-Z]{1,3}(\d+)')
        self.quick_row = re.compile(rb"<" + p + rb'row r="(\d+)')
        self.column = re.compile(rb"<" + p + rb"c" + place + rb"([A-Za-z]{1,4})\$?\d")
        self.cell_row = re.compile(rb"<" + p + rb"c" + place + rb"[A-Za-z]{1,4}\$?(\d+)")
        self.row = re.compile(rb"<" + p + rb"row" + place + rb"(\d+)")

    def count(self, data: bytes, starts: list) -> int:
        return sum(data.count(start) for start in starts)

    def places(self, data: bytes, quick, general, expected: int) -> list:
        found = quick.findall(data)
        return found if len(found) >= expected else general.findall(data)


def _column_number(letters: bytes) -> int:
    number = 0
    for letter in letters.upper():
        number = number * 26 + (letter - ord("A") + 1)
    return number


def _check_part_extent(
    archive: zipfile.ZipFile, part: zipfile.ZipInfo, name: str, unpacked: int
) -> int:
    """Streams one part and refuses it when its cells span more than limits.WORKBOOK_MAX_CELLS.

    Cells and rows usually name their place (r="CV1000000"); those that do not follow the one
    before, so they widen the extent by their count. Parts without sheet data are only unpacked
    and searched for it. Returns the bytes unpacked so far.
    """
    tags = None
    highest_row = 0
    highest_column = 0
    unnumbered_rows = 0
    widest_unnumbered_row = 0
    cells = 0
    carry = b""
    with archive.open(part) as stream:
        while True:
            chunk = stream.read(_PART_CHUNK_BYTES)
            unpacked += len(chunk)
            if unpacked > limits.WORKBOOK_MAX_UNCOMPRESSED_BYTES:
                raise too_large(
                    name,
                    f"it unpacks to more than {limits.WORKBOOK_MAX_UNCOMPRESSED_BYTES:,} bytes",
                )
            data = carry + chunk
            if tags is None:
                found = _SHEET_DATA.search(data)
                if not found:
                    if not chunk:
                        return unpacked
                    carry = data[-256:]
                    continue
                tags = _SheetTags(found.group(1) or b"")
                data = data[found.end() :]
            if chunk:
                # Whole rows only, so a row's unnumbered cells are counted together.
                cut = data.rfind(tags.row_end)
                if cut >= 0:
                    cut += len(tags.row_end)
                elif len(data) > _LONGEST_ROW_BYTES:
                    cut = data.rfind(b">") + 1
                else:
                    cut = 0
                data, carry = data[:cut], data[cut:]
                if len(carry) > _LONGEST_ROW_BYTES:
                    raise too_large(
                        name,
                        f"a row of '{readable(part.filename)}' is longer than "
                        f"{_LONGEST_ROW_BYTES:,} bytes",
                    )
            if data:
                row_count = tags.count(data, tags.row_starts)
                numbered_rows = tags.places(data, tags.quick_row, tags.row, row_count)
                if numbered_rows:
                    highest_row = max(highest_row, max(map(int, set(numbered_rows))))
                unnumbered_rows += max(row_count - len(numbered_rows), 0)
                cell_count = tags.count(data, tags.cell_starts)
                cells += cell_count
                columns = tags.places(data, tags.quick_column, tags.column, cell_count)
                if columns:
                    highest_column = max(highest_column, max(map(_column_number, set(columns))))
                cell_rows = tags.places(data, tags.quick_cell_row, tags.cell_row, cell_count)
                if cell_rows:
                    highest_row = max(highest_row, max(map(int, set(cell_rows))))
                if cell_count > len(columns):
                    widest_unnumbered_row = max(
                        widest_unnumbered_row, _widest_unnumbered_row(data, tags)
                    )
                check_sheet_extent(
                    name,
                    highest_row + unnumbered_rows,
                    highest_column + widest_unnumbered_row,
                    cells,
                )
            if not chunk:
                return unpacked


def _widest_unnumbered_row(data: bytes, tags: _SheetTags) -> int:
    widest = 0
    for row in data.split(tags.row_end):
        unnumbered = tags.count(row, tags.cell_starts) - len(tags.column.findall(row))
        widest = max(widest, unnumbered)
    return widest


def check_sheet_extent(name: str, rows: int, columns: int, present: int) -> None:
    """Refuses a sheet of `present` cells whose extent is `rows` × `columns`, past the limit."""
    if present > limits.WORKBOOK_MAX_CELLS or rows * columns > limits.WORKBOOK_MAX_CELLS:
        raise too_large(
            name,
            f"its sheet spans {rows:,} rows × {columns:,} columns "
            f"({max(present, rows * columns):,} cells; the limit is {limits.WORKBOOK_MAX_CELLS:,})",
        )
