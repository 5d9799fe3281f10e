"""Reading a CSV file: its text encoding detected, its delimiter sniffed, NUL bytes refused.

Users open files from Excel and from Chinese and Western Windows, so a file may be UTF-8 (with or
without a byte-order mark), UTF-16 or a legacy code page, and separated by any common delimiter.
"""

import codecs
import csv
from typing import NamedTuple, Optional

import pandas as pd

from . import limits
from .progress import Progress, ReportingFile

CANDIDATE_DELIMITERS = ",;\t|"

# Legacy encodings of English and Chinese users. Short Chinese texts decode cleanly in several
# codecs at once; when the detector rates candidates alike, the earlier entry wins (GB18030 is the
# default of Simplified Chinese Windows and also covers GBK and GB2312).
LEGACY_ENCODINGS = ("gb18030", "cp1252", "big5")


class CsvTable(NamedTuple):
    frame: pd.DataFrame
    # The keyword arguments that make pd.read_csv(path, **arguments) give `frame`.
    arguments: dict


def read_csv(
    path: str,
    name: str,
    head: bytes,
    complete: bool,
    progress: Progress = Progress(),
    rows: Optional[int] = None,
) -> CsvTable:
    """The file's table (its first `rows` rows only, when given) and how pandas reads it."""
    encoding = _detect_encoding(head, name, complete)
    try:
        return _parse_csv(path, name, encoding, head, progress, rows)
    except UnicodeDecodeError:
        # The sample decoded but a later part of the file does not: judge the whole file.
        with open(path, "rb") as file:
            everything = file.read()
        encoding = _detect_encoding(everything, name, complete=True)
        try:
            return _parse_csv(path, name, encoding, everything, progress)
        except UnicodeDecodeError as error:
            raise ValueError(
                f"'{name}' mixes text encodings and could not be read: {error}"
            ) from error


def csv_arguments(name: str, head: bytes, complete: bool) -> dict:
    """How pandas reads the text file whose first bytes are `head` (all of it when `complete`):
    the keyword arguments of pd.read_csv, found without reading the rest."""
    return _arguments(_detect_encoding(head, name, complete), head)


def _arguments(encoding: str, raw_sample: bytes) -> dict:
    sample = raw_sample[: limits.DELIMITER_SAMPLE_CHARACTERS * 4].decode(encoding, errors="replace")
    sample = sample[: limits.DELIMITER_SAMPLE_CHARACTERS]
    last_break = sample.rfind("\n")
    if last_break > 0:
        sample = sample[:last_break]
    return {"sep": _sniff_delimiter(sample), "encoding": encoding}


class _TextFile(ReportingFile):
    """The CSV file as the parser reads it, each block looked at for NUL bytes on its way: the
    parser would quietly turn such a byte into a missing value. Reading stops at the first one,
    and `nul_found` tells the parser's error apart (it may report only that a read failed)."""

    def __init__(self, path, progress: Progress, refuse_nul: bool):
        super().__init__(path, progress)
        self._refuse_nul = refuse_nul
        self.nul_found = False

    def read(self, size=-1):
        return self._looked_at(super().read(size))

    def readall(self):
        return self._looked_at(super().readall())

    def readinto(self, buffer):
        count = super().readinto(buffer)
        if count:
            self._looked_at(bytes(memoryview(buffer)[:count]))
        return count

    def _looked_at(self, data):
        if self._refuse_nul and data and b"\x00" in data:
            self.nul_found = True
            raise ValueError("a NUL byte in the file")
        return data


def _detect_encoding(data: bytes, name: str, complete: bool) -> str:
    if data.startswith(codecs.BOM_UTF8):
        return "utf-8-sig"
    if data.startswith((codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)):
        return "utf-16"
    if b"\x00" in data:
        raise ValueError(f"'{name}' is not a text file")
    if not complete:
        # Cut the sample after its last line break so no multi-byte character is split; the
        # encodings considered never use the line-feed byte inside a character.
        cut = data.rfind(b"\n")
        if cut > 0:
            data = data[: cut + 1]
    try:
        codecs.getincrementaldecoder("utf-8")().decode(data, final=complete)
        return "utf-8"
    except UnicodeDecodeError:
        pass
    import charset_normalizer

    matches = list(charset_normalizer.from_bytes(data, cp_isolation=list(LEGACY_ENCODINGS)))
    if not matches:
        raise ValueError(f"'{name}' is not a text file in a known encoding")
    preference = {encoding: rank for rank, encoding in enumerate(LEGACY_ENCODINGS)}
    best = min(
        matches,
        key=lambda match: (
            round(match.chaos, 3),
            -round(match.coherence, 3),
            preference.get(match.encoding, len(preference)),
        ),
    )
    return best.encoding


def _parse_csv(
    path: str,
    name: str,
    encoding: str,
    raw_sample: bytes,
    progress: Progress,
    rows: Optional[int] = None,
) -> CsvTable:
    arguments = _arguments(encoding, raw_sample)
    # The parser reads the file in blocks through this file object, which looks at each block
    # for NUL bytes, reports it and stops the parse once the load is cancelled; the table is the
    # one the path would give. In UTF-16 NUL bytes are part of the text.
    with _TextFile(path, progress, refuse_nul=encoding != "utf-16") as file:
        try:
            return CsvTable(pd.read_csv(file, nrows=rows, **arguments), arguments)
        except Exception as error:
            if file.nul_found:
                raise ValueError(f"'{name}' is not a text file") from None
            if isinstance(error, pd.errors.ParserError):
                raise pd.errors.ParserError(
                    f"'{name}' could not be read as CSV: {str(error).strip()}"
                ) from error
            raise


class _Sniffer(csv.Sniffer):
    """The standard sniffer, without its search for quoted fields where there is no quote: each
    of that search's patterns needs a quote character, and over a sample without one they take
    longer than the rest of the sniff."""

    def _guess_quote_and_delimiter(self, data, delimiters):
        if '"' not in data and "'" not in data:
            # What the search finds when nothing matches: (quotechar, doublequote, delimiter,
            # skipinitialspace).
            return ("", False, None, 0)
        return super()._guess_quote_and_delimiter(data, delimiters)


def _sniff_delimiter(sample: str) -> str:
    try:
        return _Sniffer().sniff(sample, delimiters=CANDIDATE_DELIMITERS).delimiter
    except csv.Error:
        # One column, or nothing the sniffer can decide on.
        return ","
