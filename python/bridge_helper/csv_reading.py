"""Reading a CSV file: its text encoding detected, its delimiter sniffed, NUL bytes refused.

Users open files from Excel and from Chinese and Western Windows, so a file may be UTF-8 (with or
without a byte-order mark), UTF-16 or a legacy code page, and separated by any common delimiter.
"""

import codecs
import csv
import os
from typing import NamedTuple

import pandas as pd

from . import limits
from .messages import readable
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
    path: str, name: str, head: bytes, complete: bool, progress: Progress = Progress()
) -> CsvTable:
    encoding = _detect_encoding(head, name, complete)
    if not complete and encoding != "utf-16":
        # The sample was free of NUL bytes; the rest must be too, or the parser would quietly
        # turn such a byte into a missing value.
        _refuse_nul_bytes(path, name, start=len(head), progress=progress)
    try:
        return _parse_csv(path, encoding, head, progress)
    except UnicodeDecodeError:
        # The sample decoded but a later part of the file does not: judge the whole file.
        with open(path, "rb") as file:
            everything = file.read()
        encoding = _detect_encoding(everything, name, complete=True)
        try:
            return _parse_csv(path, encoding, everything, progress)
        except UnicodeDecodeError as error:
            raise ValueError(
                f"'{name}' mixes text encodings and could not be read: {error}"
            ) from error


def _refuse_nul_bytes(path: str, name: str, start: int, progress: Progress) -> None:
    with open(path, "rb") as file:
        file.seek(start)
        while chunk := file.read(4 * 1024**2):
            progress.check()
            if b"\x00" in chunk:
                raise ValueError(f"'{name}' is not a text file")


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


def _parse_csv(path: str, encoding: str, raw_sample: bytes, progress: Progress) -> CsvTable:
    sample = raw_sample[: limits.DELIMITER_SAMPLE_CHARACTERS * 4].decode(encoding, errors="replace")
    sample = sample[: limits.DELIMITER_SAMPLE_CHARACTERS]
    last_break = sample.rfind("\n")
    if last_break > 0:
        sample = sample[:last_break]
    delimiter = _sniff_delimiter(sample)
    arguments = {"sep": delimiter, "encoding": encoding}
    try:
        if not progress.reporting:
            return CsvTable(pd.read_csv(path, **arguments), arguments)
        # The parser reads the file in blocks through this file object, which reports each
        # block and stops the parse once the load is cancelled; the table is the one the path
        # would give.
        with ReportingFile(path, progress) as file:
            return CsvTable(pd.read_csv(file, **arguments), arguments)
    except pd.errors.ParserError as error:
        name = readable(os.path.basename(path))
        raise pd.errors.ParserError(
            f"'{name}' could not be read as CSV: {str(error).strip()}"
        ) from error


def _sniff_delimiter(sample: str) -> str:
    try:
        return csv.Sniffer().sniff(sample, delimiters=CANDIDATE_DELIMITERS).delimiter
    except csv.Error:
        # One column, or nothing the sniffer can decide on.
        return ","
