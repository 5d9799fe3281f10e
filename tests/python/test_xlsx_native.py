"""The native .xlsx reader and writer against what pandas and openpyxl make of the same files.

The reader must give exactly the DataFrame that pandas.read_excel(engine="openpyxl") gives, so
every workbook here is read both ways and compared with pandas' own testing helpers.
"""

import datetime
import locale
import logging
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import zipfile

import numpy as np
import openpyxl
import pandas as pd
import pytest
import xlsxwriter

try:
    import xlsx_native
except ImportError as missing:
    # Without the module every load and export falls back to openpyxl and pandas, which would pass
    # much of this suite: its absence is a failure, not a reason to skip.
    raise ImportError(f"the xlsx_native module is missing; build it first ({missing})") from missing

# --- workbooks from real writers --------------------------------------------------------------

HEADER = [
    "id",
    "amount",
    "label",
    None,
    "label",
    2024,
    "when",
    "day",
    "clock",
    "flag",
    "mixed",
    "sparse",
]


def _rows():
    # Whole and fractional numbers, repeated and blank headers, numeric header, texts that pandas
    # turns into missing values or numbers, dates, times, booleans, gaps and a wide last row.
    return [
        [
            1,
            2.5,
            "alpha",
            "x",
            "NA",
            7,
            datetime.datetime(2020, 1, 2, 3, 4, 5),
            datetime.date(1999, 12, 31),
            datetime.time(13, 45, 30),
            True,
            "12",
            None,
        ],
        [
            2,
            3.0,
            "βeta 中文",
            None,
            "",
            8,
            datetime.datetime(1900, 2, 27, 12, 0),
            datetime.date(2024, 2, 29),
            datetime.time(0, 0, 1),
            False,
            5,
            None,
        ],
        [None, None, None, None, None, None, None, None, None, None, None, None],
        [
            4,
            -1e-7,
            "  padded  ",
            "y",
            "nan",
            9.5,
            None,
            datetime.date(1970, 1, 1),
            datetime.time(23, 59, 59),
            True,
            datetime.datetime(2001, 9, 9, 1, 46, 40),
            "far",
        ],
        [
            5,
            1e21,
            "=1+1",
            "z",
            "n/a",
            10,
            datetime.datetime(9999, 12, 31, 23, 59, 59),
            None,
            None,
            None,
            "True",
            None,
        ],
    ]


def _openpyxl_workbook(path, date1904=False):
    book = openpyxl.Workbook()
    if date1904:
        book.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    sheet = book.active
    sheet.append(HEADER)
    for row in _rows():
        sheet.append(row)
    sheet["G4"].number_format = "dd/mm/yyyy hh:mm"
    sheet["B3"].number_format = "0.00%"  # a number format that is not a date
    sheet["F2"].number_format = '"day "0'  # a literal with date letters is not a date
    sheet["M3"] = "#N/A"
    sheet["M3"].data_type = "e"
    sheet["N2"] = datetime.timedelta(hours=30)
    sheet.merge_cells("C5:D5")
    book.create_sheet("second")["A1"] = "not read"
    book.save(path)


def _xlsxwriter_workbook(path, constant_memory, date1904=False):
    book = xlsxwriter.Workbook(
        path,
        {
            "constant_memory": constant_memory,
            "strings_to_numbers": False,
            "date_1904": date1904,
            "default_date_format": "yyyy-mm-dd hh:mm:ss",
        },
    )
    sheet = book.add_worksheet()
    bold = book.add_format({"bold": True})
    custom_date = book.add_format({"num_format": 'yyyy"年"m"月"d"日"'})
    elapsed = book.add_format({"num_format": "[h]:mm:ss"})
    time_format = book.add_format({"num_format": "hh:mm:ss"})
    for column, name in enumerate(HEADER):
        if name is not None:
            sheet.write(0, column, name)
    for index, row in enumerate(_rows(), start=1):
        for column, value in enumerate(row):
            if value is None:
                continue
            if isinstance(value, datetime.time):
                sheet.write_datetime(index, column, value, time_format)
            elif isinstance(value, datetime.date) and column == 7:
                sheet.write_datetime(index, column, value, custom_date)
            elif isinstance(value, str):
                sheet.write_string(index, column, value)
            else:
                sheet.write(index, column, value)
        if index == 1:
            sheet.write_rich_string(index, 12, "rich ", bold, "text", " end")
            sheet.write_formula(index, 13, "=1/0", None, "#DIV/0!")
            sheet.write_number(index, 14, 1.25, elapsed)
        if index == 4:
            sheet.merge_range(index, 12, index, 13, "merged", bold)
            sheet.write_boolean(index, 14, False)
    book.close()


@pytest.fixture(scope="module")
def libreoffice_copies(tmp_path_factory):
    """Workbooks re-saved by LibreOffice Calc, headless, with a private profile."""
    office = shutil.which("soffice")
    if office is None:
        pytest.skip("LibreOffice (soffice) is not installed")
    folder = tmp_path_factory.mktemp("libreoffice")
    sources = folder / "sources"
    sources.mkdir()
    _openpyxl_workbook(str(sources / "from_openpyxl.xlsx"))
    _xlsxwriter_workbook(str(sources / "from_xlsxwriter.xlsx"), constant_memory=True)
    pd.DataFrame({"n": [1, 2, 3], "text": ["a", "b", None]}).to_csv(
        sources / "from_csv.csv", index=False
    )
    profile = folder / "profile"
    output = folder / "out"
    subprocess.run(
        [
            office,
            f"-env:UserInstallation=file://{profile}",
            "--headless",
            "--convert-to",
            "xlsx",
            "--outdir",
            str(output),
        ]
        + [str(path) for path in sorted(sources.iterdir())],
        check=True,
        capture_output=True,
        timeout=300,
        # LibreOffice needs none of the sanitizer runtimes the sanitized run preloads.
        env={**{k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}, "HOME": str(folder)},
    )
    return {path.stem: str(path) for path in output.iterdir()}


WRITERS = {
    "openpyxl": lambda path: _openpyxl_workbook(path),
    "openpyxl_1904": lambda path: _openpyxl_workbook(path, date1904=True),
    "xlsxwriter": lambda path: _xlsxwriter_workbook(path, constant_memory=False),
    "xlsxwriter_constant_memory": lambda path: _xlsxwriter_workbook(path, constant_memory=True),
    "xlsxwriter_1904": lambda path: _xlsxwriter_workbook(
        path, constant_memory=False, date1904=True
    ),
    "pandas_to_excel": lambda path: pd.DataFrame(
        {
            "int": [1, 2, 3],
            "float": [0.5, np.nan, 2.0],
            "text": ["a", None, "c"],
            "when": pd.to_datetime(["2020-01-01", None, "2021-06-30 12:00"]),
            "flag": [True, False, True],
        }
    ).to_excel(path, index=False),
}


def _assert_native_equals_openpyxl(helper, path):
    native = helper._read_xlsx_natively(path, os.path.basename(path))
    assert native is not None, "the native reader fell back to openpyxl"
    expected = pd.read_excel(path, sheet_name=0, engine="openpyxl")
    pd.testing.assert_frame_equal(native, expected)
    return native


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_native_reader_equals_openpyxl_for_workbooks_of_each_writer(helper, tmp_path, writer):
    path = str(tmp_path / f"{writer}.xlsx")
    WRITERS[writer](path)
    _assert_native_equals_openpyxl(helper, path)


@pytest.mark.parametrize("name", ["from_openpyxl", "from_xlsxwriter", "from_csv"])
def test_native_reader_equals_openpyxl_for_libreoffice_workbooks(helper, libreoffice_copies, name):
    _assert_native_equals_openpyxl(helper, libreoffice_copies[name])


def test_fixture_workbook_loads_natively(helper, fixture_path):
    _assert_native_equals_openpyxl(helper, fixture_path("people.xlsx"))


# --- hand-made workbooks: the parts of the format writers above do not produce ----------------

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELATIONSHIPS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def _package(
    path,
    sheet_xml,
    shared_strings=None,
    styles=None,
    date1904=False,
    missing_sheet_first=False,
    absolute_targets=False,
    compress=zipfile.ZIP_DEFLATED,
):
    types = [
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
        'officedocument.spreadsheetml.sheet.main+xml"/>',
        '<Override PartName="/xl/worksheets/data.xml" ContentType="application/vnd.openxmlformats-'
        'officedocument.spreadsheetml.worksheet+xml"/>',
    ]
    if shared_strings is not None:
        types.append(
            '<Override PartName="/xl/strings.xml" ContentType="application/vnd.openxmlformats-'
            'officedocument.spreadsheetml.sharedStrings+xml"/>'
        )
    prefix = "/xl/" if absolute_targets else ""
    relations = [
        f'<Relationship Id="rData" Type="{RELATIONSHIPS}/worksheet" Target="{prefix}worksheets/data.xml"/>'
    ]
    sheets = ['<sheet name="Data" sheetId="1" r:id="rData"/>']
    if missing_sheet_first:
        relations.append(
            f'<Relationship Id="rGone" Type="{RELATIONSHIPS}/worksheet" Target="worksheets/gone.xml"/>'
        )
        sheets.insert(0, '<sheet name="Gone" sheetId="2" r:id="rGone"/>')
    if shared_strings is not None:
        relations.append(
            f'<Relationship Id="rStrings" Type="{RELATIONSHIPS}/sharedStrings" Target="strings.xml"/>'
        )
    relations.append(
        f'<Relationship Id="rStyles" Type="{RELATIONSHIPS}/styles" Target="styles.xml"/>'
    )
    with zipfile.ZipFile(path, "w", compress) as archive:
        archive.writestr(
            "[Content_Types].xml",
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
            'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
            + "".join(types)
            + "</Types>",
        )
        archive.writestr(
            "_rels/.rels",
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
            f'2006/relationships"><Relationship Id="r1" Type="{RELATIONSHIPS}/officeDocument" '
            'Target="xl/workbook.xml"/></Relationships>',
        )
        archive.writestr(
            "xl/_rels/workbook.xml.rels",
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
            '2006/relationships">' + "".join(relations) + "</Relationships>",
        )
        archive.writestr(
            "xl/workbook.xml",
            f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{MAIN}" xmlns:r="{RELATIONSHIPS}">'
            + ('<workbookPr date1904="1"/>' if date1904 else "")
            + "<sheets>"
            + "".join(sheets)
            + "</sheets></workbook>",
        )
        archive.writestr(
            "xl/styles.xml",
            styles
            or f'<styleSheet xmlns="{MAIN}"><cellXfs count="1"><xf numFmtId="0"/></cellXfs></styleSheet>',
        )
        if shared_strings is not None:
            archive.writestr("xl/strings.xml", f'<sst xmlns="{MAIN}">{shared_strings}</sst>')
        archive.writestr(
            "xl/worksheets/data.xml",
            f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{MAIN}"><sheetData>{sheet_xml}'
            "</sheetData></worksheet>",
        )


STYLES_WITH_DATES = (
    f'<styleSheet xmlns="{MAIN}"><numFmts count="4">'
    '<numFmt numFmtId="164" formatCode="[$-409]d\\-mmm\\-yy;@"/>'
    '<numFmt numFmtId="165" formatCode="[Red]0.00;[Blue]\\-0.00"/>'
    '<numFmt numFmtId="14" formatCode="0.000"/>'
    '<numFmt numFmtId="166" formatCode="\\d0"/>'
    "</numFmts><cellXfs>"
    '<xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="14"/><xf numFmtId="22"/>'
    '<xf numFmtId="166"/><xf numFmtId="46"/><xf numFmtId="30"/>'
    "</cellXfs></styleSheet>"
)

HAND_MADE = {
    "strings_of_every_kind": dict(
        shared_strings=(
            "<si><t>plain</t></si>"
            '<si><r><t>rich</t></r><r><rPr><b/></rPr><t xml:space="preserve"> runs</t></r>'
            '<rPh sb="0" eb="1"><t>PHONETIC</t></rPh></si>'
            "<si><t>a_x005F_x000D_b x005x005F_F_</t></si>"
            "<si><t/></si>"
            "<si><t>line\r\nbreak &amp; &lt;tag&gt;</t></si>"
        ),
        sheet_xml=(
            '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>inline</t></is></c>'
            '<c r="C1" t="str"><v>formula text</v></c><c r="D1" t="s"><v>3</v></c><c r="E1" t="s"><v>2</v></c></row>'
            '<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2" t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r>'
            '<rPh sb="0" eb="1"><t>x</t></rPh></is></c><c r="C2" t="str"><f>A1</f><v>text</v></c><c r="D2" t="s"><v>4</v></c>'
            '<c r="E2" t="inlineStr"><is><t>a_x005F_x000D_b</t></is></c></row>'
            '<row r="3"><c r="A3" t="s"><v>3</v></c><c r="B3" t="inlineStr"/><c r="C3" t="e"><v>#REF!</v></c>'
            '<c r="D3" t="b"><v>1</v></c><c r="E3"><f>SUM(A1)</f></c></row>'
        ),
    ),
    "positions_without_references": dict(
        sheet_xml=(
            '<row><c><v>1</v></c><c><v>2</v></c><c r="E1"><v>3</v></c><c><v>4</v></c></row>'
            '<row r="4"><c r="B4"><v>5.5</v></c></row>'
            '<row><c><v>6</v></c><c t="b"><v>0</v></c></row>'
            '<row r="9" spans="1:3" ht="20" customHeight="1"><c r="C9" s="0"/></row>'
        ),
    ),
    "numbers_and_dates_by_format": dict(
        styles=STYLES_WITH_DATES,
        sheet_xml=(
            '<row r="1"><c r="A1"><v>0</v></c><c r="B1"><v>1</v></c><c r="C1"><v>2</v></c><c r="D1"><v>3</v></c>'
            '<c r="E1"><v>4</v></c><c r="F1"><v>5</v></c><c r="G1"><v>6</v></c><c r="H1"><v>7</v></c></row>'
            '<row r="2"><c r="A2"><v>1E3</v></c><c r="B2" s="1"><v>45000</v></c><c r="C2" s="2"><v>45000</v></c>'
            '<c r="D2" s="3"><v>45000.5</v></c><c r="E2" s="4"><v>0.25</v></c><c r="F2" s="5"><v>12</v></c>'
            '<c r="G2" s="6"><v>1.5</v></c><c r="H2" s="7"><v>45000</v></c></row>'
            '<row r="3"><c r="A3"><v>-0.0</v></c><c r="B3" s="1"><v>59.99999999</v></c><c r="C3" s="2"><v>-1.5</v></c>'
            '<c r="D3" s="3"><v>1</v></c><c r="E3" s="4"><v>60</v></c><c r="F3" s="5"><v>1.0</v></c>'
            '<c r="G3" s="6"><v>0.999999999</v></c><c r="H3" s="7"><v>2.5</v></c></row>'
            '<row r="4"><c r="A4"><v>9007199254740993</v></c><c r="B4" s="1"><v>-700000</v></c>'
            '<c r="C4" s="1"><v>3000000</v></c><c r="D4" s="4"><v>0.5</v></c><c r="E4" s="4"><v>1E-3</v></c></row>'
        ),
    ),
    "date1904_system": dict(
        styles=STYLES_WITH_DATES,
        date1904=True,
        sheet_xml=(
            '<row r="1"><c r="A1" t="inlineStr"><is><t>when</t></is></c></row>'
            '<row r="2"><c r="A2" s="4"><v>0</v></c></row><row r="3"><c r="A3" s="4"><v>30.75</v></c></row>'
        ),
    ),
    "missing_sheet_first_and_absolute_targets": dict(
        missing_sheet_first=True,
        absolute_targets=True,
        sheet_xml='<row r="1"><c r="A1" t="inlineStr"><is><t>only</t></is></c></row><row r="2"><c r="A2"><v>1</v></c></row>',
    ),
    "header_only": dict(
        sheet_xml='<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="C1"><v>2</v></c></row>',
    ),
    "empty_sheet": dict(sheet_xml=""),
    "blank_header_row": dict(
        sheet_xml='<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="inlineStr"><is><t>x</t></is></c></row>',
    ),
}


@pytest.mark.parametrize("name", sorted(HAND_MADE))
def test_native_reader_equals_openpyxl_for_hand_made_workbooks(helper, tmp_path, name):
    path = str(tmp_path / f"{name}.xlsx")
    _package(path, **HAND_MADE[name])
    _assert_native_equals_openpyxl(helper, path)


FALLBACKS = {
    "cell of ISO date type": dict(
        sheet_xml='<row r="1"><c r="A1" t="d"><v>2020-01-01T00:00:00</v></c></row>'
    ),
    "rows out of order": dict(
        sheet_xml='<row r="2"><c r="A2"><v>1</v></c></row><row r="1"><c r="A1"><v>2</v></c></row>'
    ),
    "cells out of order": dict(
        sheet_xml='<row r="1"><c r="B1"><v>1</v></c><c r="A1"><v>2</v></c></row>'
    ),
    "integer beyond 64 bits": dict(
        sheet_xml='<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>99999999999999999999</v></c></row>'
    ),
    # Read as if it had no formats, its dates would show as serial numbers (45002).
    "styles part in another namespace": dict(
        styles=STYLES_WITH_DATES.replace(MAIN, MAIN + "/damaged"),
        sheet_xml='<row r="1"><c r="A1" t="inlineStr"><is><t>when</t></is></c></row>'
        '<row r="2"><c r="A2" s="4"><v>45002</v></c></row>',
    ),
}


@pytest.mark.parametrize("case", sorted(FALLBACKS))
def test_what_the_native_reader_does_not_handle_goes_to_openpyxl_and_is_logged(
    helper, tmp_path, caplog, case
):
    path = str(tmp_path / "odd.xlsx")
    _package(path, **FALLBACKS[case])
    assert helper._read_xlsx_natively(path, "odd.xlsx") is None
    with caplog.at_level(logging.DEBUG, logger="bridge_helper"):
        preview = helper.load_and_preview(path)
    assert "left 'odd.xlsx' to openpyxl" in caplog.text
    assert preview == helper._preview_json(pd.read_excel(path, engine="openpyxl"))


def test_damaged_workbook_still_reports_the_openpyxl_error(helper, tmp_path):
    path = tmp_path / "broken.xlsx"
    _package(str(path), sheet_xml='<row r="1"><c r="A1"><v>1</v></c></row>')
    data = path.read_bytes()
    path.write_bytes(data[: len(data) // 2])
    with pytest.raises(ValueError, match="could not be read as an Excel workbook"):
        helper.load_and_preview(str(path))


# --- size limits -------------------------------------------------------------------------------


def test_cells_past_the_limit_are_refused(helper, tmp_path, monkeypatch):
    path = str(tmp_path / "many.xlsx")
    _package(
        path,
        sheet_xml="".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 40)),
    )
    monkeypatch.setattr(helper.limits, "WORKBOOK_MAX_CELLS", 20)
    with pytest.raises(ValueError, match="too large to open.*more than 20 cells"):
        helper.load_and_preview(path)


def test_one_far_cell_is_refused_before_anything_is_allocated(helper, tmp_path):
    # A 1 KB file whose single cell makes the table 1,048,576 × 16,384.
    path = str(tmp_path / "extent.xlsx")
    _package(
        path,
        sheet_xml='<row r="1"><c r="A1"><v>1</v></c></row>'
        '<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>',
    )
    with pytest.raises(ValueError, match="too large to open.*span more than"):
        helper.load_and_preview(path)


def test_highly_compressed_part_is_refused(helper, tmp_path, monkeypatch):
    path = str(tmp_path / "bomb.xlsx")
    filler = "<row/>" * 400_000  # 2.4 MB that packs into a few KB
    _package(path, sheet_xml='<row r="1"><c r="A1"><v>1</v></c></row>' + filler)
    with pytest.raises(ValueError, match="too large to open.*expands more than"):
        helper.load_and_preview(path)
    monkeypatch.setattr(helper.limits, "WORKBOOK_MAX_EXPANSION_RATIO", 10**6)
    monkeypatch.setattr(helper.limits, "WORKBOOK_MAX_UNCOMPRESSED_BYTES", 1_000_000)
    with pytest.raises(ValueError, match="too large to open.*unpack to more than 1,000,000 bytes"):
        helper.load_and_preview(path)


def test_refused_workbook_keeps_the_previous_data(helper, tmp_path, fixture_path, monkeypatch):
    helper.load_and_preview(fixture_path("people.xlsx"))
    before = helper.get_current_preview()
    monkeypatch.setattr(helper.limits, "WORKBOOK_MAX_CELLS", 1)
    with pytest.raises(ValueError):
        helper.load_and_preview(fixture_path("people.xlsx"))
    assert helper.get_current_preview() == before


# --- the native writer -------------------------------------------------------------------------


def _export_table():
    return pd.DataFrame(
        {
            "int": [1, -2, 3, 2**53 + 1],
            "float": [0.1, np.nan, np.inf, -np.inf],
            "flag": [True, False, True, False],
            "when": pd.to_datetime(
                ["2020-01-02 03:04:05.123456", None, "1900-01-01", "1900-03-01 00:00:01"]
            ),
            "text": ['=HYPERLINK("http://x")', "http://example.com", "", "中文 ünï"],
            "mixed": ["a", 5, 2.5, None],
            "objects": [
                datetime.date(2020, 5, 6),
                datetime.time(7, 8, 9),
                pd.Timedelta(hours=36),
                np.int64(4),
            ],
            "more": [[1, 2], np.float32(1.5), np.bool_(True), pd.NaT],
            "nullable": pd.array([1, None, 3, 4], dtype="Int64"),
            "category": pd.Categorical(["x", "y", None, "x"]),
            3: [1.5, 2.5, 3.5, 4.5],
        }
    )


def _cells(path):
    sheet = openpyxl.load_workbook(path).active
    return [
        [
            (
                cell.value,
                cell.data_type,
                cell.number_format,
                cell.font.b,
                cell.alignment.horizontal,
                cell.alignment.vertical,
                cell.border.left.style,
                cell.border.bottom.style,
            )
            for cell in row
        ]
        for row in sheet.iter_rows()
    ]


EXPORT_TABLES = {
    "every kind of column": _export_table,
    "header only": lambda: pd.DataFrame(
        {"a": pd.Series([], dtype="float64"), "b": pd.Series([], dtype="object")}
    ),
    "no columns": lambda: pd.DataFrame(),
    "one cell": lambda: pd.DataFrame({"only": ["one"]}),
    "texts XML cannot hold as they are": lambda: pd.DataFrame(
        {
            "text": [
                "bell\x07 unit\x1f return\r",
                "\ufffe and \uffff",
                " <b>&amp;</b> ",
                "tab\tline\n",
                "_x0041_ as typed",
            ]
        }
    ),
}


def _long_zoned_table():
    return pd.DataFrame(
        {
            "when": pd.date_range("2024-01-01", periods=100_000, freq="min", tz="Europe/Berlin"),
            "n": np.arange(100_000),
        }
    )


@pytest.mark.parametrize("name", [*EXPORT_TABLES, "time zones and 100,000 rows"])
def test_every_export_goes_through_the_native_writer(helper, tmp_path, monkeypatch, name):
    # pandas' writer would write a workbook too, so an export that fell back to it would pass
    # every other check here.
    def pandas_writer(*_, **__):
        raise AssertionError("the export fell back to pandas' Excel writer")

    monkeypatch.setattr(pd, "ExcelWriter", pandas_writer)
    target = tmp_path / "out.xlsx"
    helper._write_xlsx(EXPORT_TABLES.get(name, _long_zoned_table)(), str(target))
    assert zipfile.is_zipfile(target)


@pytest.mark.parametrize("make_table", list(EXPORT_TABLES.values()), ids=list(EXPORT_TABLES))
def test_native_export_writes_what_pandas_export_writes(helper, tmp_path, monkeypatch, make_table):
    table = make_table()
    native = str(tmp_path / "native.xlsx")
    assert helper._write_xlsx_natively(table, native)
    reference = str(tmp_path / "pandas.xlsx")
    monkeypatch.setattr(
        helper.writers, "write_xlsx_natively", lambda table, destination, progress=None: False
    )
    helper._write_xlsx(table, reference)
    assert _cells(native) == _cells(reference)


@pytest.fixture
def german_locale():
    """The C library's locale set as GTK sets the desktop's: de_DE.UTF-8, with a decimal comma."""
    previous = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
    except locale.Error:
        pytest.fail("the de_DE.UTF-8 locale is missing; scripts/install-deps.sh generates it")
    try:
        assert f"{1.5:n}" == "1,5"
        yield
    finally:
        locale.setlocale(locale.LC_ALL, previous)


def test_export_under_a_decimal_comma_locale_reads_back_with_the_exact_numbers(
    helper, tmp_path, german_locale
):
    table = pd.DataFrame(
        {
            "x": [1.5, -0.25, 0.1 + 0.2, 1 / 3, 1e21, -1e-7, 123456.789],
            "n": [1, -2, 3, 2**53, 0, 7, 1_000_000],
            "when": pd.to_datetime(["2024-02-29 12:30:15.250"] * 6 + ["1999-12-31 23:59:59"]),
        }
    )
    target = str(tmp_path / "comma.xlsx")
    assert helper._write_xlsx_natively(table, target)
    back = pd.read_excel(target, engine="openpyxl")
    pd.testing.assert_frame_equal(back, table, check_exact=True)
    pd.testing.assert_frame_equal(helper._read_xlsx_natively(target, "comma.xlsx"), back)


def _local_header(path, name):
    """(version needed, flags, compressed size, plain size, extra field) of a member's local header,
    and where its data ends; as a reader that streams the archive reads them."""
    with zipfile.ZipFile(path) as archive:
        info = archive.getinfo(name)
    with open(path, "rb") as file:
        file.seek(info.header_offset)
        fields = struct.unpack("<IHHHHHIIIHH", file.read(30))
        name_length, extra_length = fields[9], fields[10]
        file.seek(info.header_offset + 30 + name_length)
        extra = file.read(extra_length)
    data_end = info.header_offset + 30 + name_length + extra_length + info.compress_size
    return fields[1], fields[2], fields[7], fields[8], extra, data_end


def _libreoffice_csv(path, folder):
    office = shutil.which("soffice")
    assert office, "LibreOffice (soffice) is missing; scripts/install-deps.sh installs it"
    output = folder / "csv"
    subprocess.run(
        [
            office,
            f"-env:UserInstallation=file://{folder / 'profile'}",
            "--headless",
            "--convert-to",
            "csv:Text - txt - csv (StarCalc):44,34,76",
            "--outdir",
            str(output),
            path,
        ],
        check=True,
        capture_output=True,
        timeout=300,
        env={**{k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}, "HOME": str(folder)},
    )
    return output / (pathlib.Path(path).stem + ".csv")


@pytest.mark.parametrize("zip64", [True, False], ids=["ZIP64 everywhere", "ZIP64 where needed"])
def test_zip64_records_are_read_by_every_reader(helper, tmp_path, zip64):
    # A workbook past 4 GiB has ZIP64 records; the writer can put them into a small one, so that
    # what readers make of them is seen without writing gigabytes.
    table = pd.DataFrame({"n": [1, 2, 3], "text": ["a", "Zürich", None], "x": [0.5, np.nan, 1.25]})
    path = str(tmp_path / "zip64.xlsx")
    assert helper._write_xlsx_natively(table, path, zip64=zip64)

    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None
        members = archive.infolist()
    for member in members:
        version, flags, compressed, plain, extra, data_end = _local_header(path, member.filename)
        if zip64:
            assert (version, compressed, plain) == (45, 0xFFFFFFFF, 0xFFFFFFFF), member.filename
            assert extra[:4] == struct.pack("<HH", 1, 16), member.filename
        else:
            assert (version, extra) == (20, b""), member.filename
        if flags & 0x08:
            # The data descriptor after the streamed sheet holds sizes of the width its local
            # header announced: a reader that streams the archive finds them there.
            with open(path, "rb") as file:
                file.seek(data_end)
                descriptor = file.read(24 if zip64 else 16)
            sizes = struct.unpack("<QQ" if zip64 else "<II", descriptor[8:])
            assert descriptor[:4] == b"PK\x07\x08"
            assert sizes == (member.compress_size, member.file_size), member.filename

    tested = subprocess.run(["unzip", "-t", path], capture_output=True, text=True)
    assert tested.returncode == 0, tested.stdout + tested.stderr
    assert "No errors detected" in tested.stdout
    back = pd.read_excel(path, engine="openpyxl")
    pd.testing.assert_frame_equal(back, table)
    pd.testing.assert_frame_equal(helper._read_xlsx_natively(path, "zip64.xlsx"), back)
    if not zip64:
        # LibreOffice 7.4 refuses a central directory whose ZIP64 fields hold values that fit in
        # 32 bits (as in the same file written by Python's zipfile with ZIP64 forced): it reads
        # ZIP64 records only where sizes need them, so it reads the workbook as written.
        pd.testing.assert_frame_equal(pd.read_csv(_libreoffice_csv(path, tmp_path)), table)


def test_native_export_reads_back_to_the_same_table(helper, tmp_path):
    helper.execute_script(
        "import numpy as np\n"
        "df = pd.DataFrame({'n': np.arange(2000), 'x': np.linspace(0, 1, 2000),"
        " 'label': [f'row {i}' for i in range(2000)]})"
    )
    target = str(tmp_path / "out.xlsx")
    helper.save_current_data(target)
    back = pd.read_excel(target, engine="openpyxl")
    pd.testing.assert_frame_equal(back, helper.state.current().frame)
    pd.testing.assert_frame_equal(helper._read_xlsx_natively(target, "out.xlsx"), back)


def test_export_refuses_texts_longer_than_a_cell_holds(helper, tmp_path):
    helper.execute_script(
        "df = pd.DataFrame({'a': ['short', 'x' * 32767], 'b': ['ok', 'y' * 32768]})"
    )
    target = tmp_path / "long.xlsx"
    with pytest.raises(
        ValueError,
        match=r"cell B3 \(row 2 of column 'b'\) holds 32,768 characters.*save as CSV to keep it whole",
    ):
        helper.save_current_data(str(target))
    assert list(tmp_path.iterdir()) == []


def test_both_text_length_scans_find_the_same_first_long_text(helper):
    values = ["short", None, 7, "x" * 32767, np.nan, "y" * 32768, "z" * 40000]
    assert xlsx_native.first_text_longer_than(values, 32767) == (5, 32768)
    assert helper._first_text_longer_than(values, 32767) == (5, 32768)
    assert xlsx_native.first_text_longer_than(values[:5], 32767) is None
    assert helper._first_text_longer_than(values[:5], 32767) is None


def test_export_of_timezone_aware_objects_raises_as_pandas_does(helper, tmp_path):
    table = pd.DataFrame({"a": [datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc), "x"]})
    with pytest.raises(ValueError, match="Excel does not support datetimes with timezones"):
        helper._write_xlsx_natively(table, str(tmp_path / "tz.xlsx"))


def test_text_the_native_writer_cannot_take_goes_to_pandas(helper, tmp_path, caplog):
    table = pd.DataFrame({"a": ["before\x00after"]})
    target = str(tmp_path / "nul.xlsx")
    with caplog.at_level(logging.DEBUG, logger="bridge_helper"):
        helper._write_xlsx(table, target)
    assert "native .xlsx writer left the table to pandas" in caplog.text
    assert openpyxl.load_workbook(target).active["A2"].value is not None


def test_long_export_reads_back_whole(helper, tmp_path):
    # Far more row XML than the writer keeps queued for compression, so the writing side has to
    # wait for the compressing side many times over.
    helper.execute_script(
        "import numpy as np\n"
        "n = 150_000\n"
        "df = pd.DataFrame({'n': np.arange(n),"
        " 'text': [f'{i} ' + 'abcdefghij'[i % 10] * (250 + i % 97) for i in range(n)]})"
    )
    target = str(tmp_path / "long.xlsx")
    helper.save_current_data(target)
    with zipfile.ZipFile(target) as package:
        assert package.testzip() is None
        assert package.getinfo("xl/worksheets/sheet1.xml").file_size > 40 * 2**20
    back = pd.read_excel(target, engine="openpyxl")
    pd.testing.assert_frame_equal(back, helper.state.current().frame)


EXPORT_UNDER_A_FILE_SIZE_LIMIT = """
import resource, sys
sys.path[:0] = [sys.argv[1], sys.argv[2]]
import numpy as np, pandas as pd, bridge_helper
limit = 256 * 2**10
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
n = 100_000
bridge_helper.execute_script(
    "import numpy as np\\n"
    f"df = pd.DataFrame({{'n': np.arange({n}) * 7919 % 100003, 'x': np.arange({n}) / 7}})"
)
try:
    bridge_helper.save_current_data(sys.argv[3])
    print("saved")
except OSError as error:
    print(f"{type(error).__name__}: {error}")
"""


def test_export_that_cannot_be_written_fails_cleanly(tmp_path):
    # The compressed rows pass the file size limit while they are being written: the failure must
    # come back as an error (no hang), and nothing may be left in the folder.
    import signal

    folder = tmp_path / "out"
    folder.mkdir()
    source = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(__file__))), "python")
    finished = subprocess.run(
        [
            sys.executable,
            "-c",
            EXPORT_UNDER_A_FILE_SIZE_LIMIT,
            source,
            os.path.dirname(xlsx_native.__file__),
            str(folder / "big.xlsx"),
        ],
        capture_output=True,
        text=True,
        timeout=120,
        preexec_fn=lambda: signal.signal(signal.SIGXFSZ, signal.SIG_IGN),
    )
    assert finished.returncode == 0, finished.stderr[-2000:]
    assert finished.stdout.startswith(
        "OSError: The workbook could not be written:"
    ), finished.stdout
    assert "File too large" in finished.stdout
    assert list(folder.iterdir()) == []
