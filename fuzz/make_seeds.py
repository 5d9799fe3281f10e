"""Writes the seed workbooks of the .xlsx reader's fuzzer into the folder given: workbooks as
openpyxl, xlsxwriter, the program's own writer and LibreOffice make them (texts shared and inline,
numbers, dates and times, booleans, errors, several sheets, a hidden one), and the test fixtures."""

import datetime
import os
import pathlib
import shutil
import subprocess
import sys

import openpyxl
import pandas as pd
import xlsxwriter

ROOT = pathlib.Path(__file__).resolve().parents[1]


def openpyxl_workbook(path):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Data"
    sheet.append(["id", "name", "when", "amount", "flag"])
    sheet.append([1, "Zürich", datetime.datetime(2024, 2, 29, 12, 30), 1.5, True])
    sheet.append([2, "北京", datetime.date(1999, 12, 31), None, False])
    sheet.append([3, "=not a formula", datetime.time(7, 8, 9), -0.25, None])
    sheet["F2"] = "=A2*2"
    sheet["B2"].number_format = "@"
    sheet["D2"].number_format = "0.00%"
    hidden = book.create_sheet("Hidden")
    hidden.sheet_state = "hidden"
    hidden.append(["only"])
    book.save(path)


def xlsxwriter_workbook(path, constant_memory):
    book = xlsxwriter.Workbook(str(path), {"constant_memory": constant_memory})
    sheet = book.add_worksheet("Rows")
    dates = book.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    sheet.write_row(0, 0, ["n", "text", "when", "ok"])
    for row in range(1, 40):
        sheet.write_number(row, 0, row * 1.25)
        sheet.write_string(row, 1, f"row {row} <&>")
        sheet.write_datetime(
            row, 2, datetime.datetime(2020, 1, 1) + datetime.timedelta(hours=row), dates
        )
        sheet.write_boolean(row, 3, row % 2 == 0)
    sheet.write_formula(41, 0, "=SUM(A2:A40)", None, 1219.5)
    book.add_worksheet("Second").write(0, 0, "x")
    book.close()


def own_writer_workbook(path):
    sys.path.insert(0, str(ROOT / "python"))
    from bridge_helper import writers

    table = pd.DataFrame(
        {
            "n": [1, 2, 3],
            "x": [0.5, None, 1e21],
            "text": ["a", "tab\tline\n", None],
            "when": pd.to_datetime(["2024-01-01", None, "1900-03-01"]),
            "flag": [True, False, True],
        }
    )
    writers.write_xlsx(table, str(path))


def libreoffice_copies(sources, folder):
    """The workbooks re-saved by LibreOffice Calc, as the reader's tests use them (when it is
    installed: it takes a few seconds)."""
    office = shutil.which("soffice")
    if office is None:
        return
    work = folder / ".libreoffice"
    command = [
        office,
        f"-env:UserInstallation=file://{work / 'profile'}",
        "--headless",
        "--convert-to",
        "xlsx",
        "--outdir",
        str(work / "out"),
        *map(str, sources),
    ]
    try:
        subprocess.run(
            command,
            check=True,
            capture_output=True,
            timeout=120,
            env={**os.environ, "HOME": str(work)},
        )
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
        # The other seeds suffice to fuzz; the run says what it went without.
        print(f"make_seeds: no LibreOffice seeds ({error})", file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)
        return
    for saved in (work / "out").glob("*.xlsx"):
        shutil.copy(saved, folder / f"libreoffice_{saved.name}")
    shutil.rmtree(work)


def main():
    folder = pathlib.Path(sys.argv[1]).resolve()
    folder.mkdir(parents=True, exist_ok=True)
    openpyxl_workbook(folder / "openpyxl.xlsx")
    xlsxwriter_workbook(folder / "xlsxwriter.xlsx", constant_memory=False)
    xlsxwriter_workbook(folder / "xlsxwriter_inline.xlsx", constant_memory=True)
    own_writer_workbook(folder / "own_writer.xlsx")
    for fixture in sorted((ROOT / "tests" / "fixtures").glob("*.xlsx")):
        shutil.copy(fixture, folder / fixture.name)
    if not list(folder.glob("libreoffice_*.xlsx")):
        libreoffice_copies([folder / "openpyxl.xlsx", folder / "xlsxwriter.xlsx"], folder)


if __name__ == "__main__":
    main()
