"""Files as a careless or hostile sender makes them: each must end in a clear error or a bounded
preview, in bounded memory, and the table loaded before must stay.

Each load runs in a child interpreter whose address space is capped, so a fault shows as a failed
test (a MemoryError, a kill, or the time guard) instead of taking the machine down, and the
child's peak resident memory is its own, not the test runner's.
"""

import fcntl
import json
import os
import resource
import subprocess
import sys
import textwrap
import zipfile

import pytest

from conftest import SOURCE_DIR

MODULE_DIR = os.path.join(SOURCE_DIR, "python")
PEOPLE_CSV = os.path.join(SOURCE_DIR, "tests", "fixtures", "people.csv")

# Far above what pandas itself needs (about 150 MB after import), far below what the faults took.
ADDRESS_SPACE_CAP = 1536 * 1024**2
PEAK_MEMORY_BOUND = 400 * 1024**2
# Not a speed check: only a guard so that a hang fails the test instead of stalling the run.
HANG_GUARD_SECONDS = 120

CHILD = textwrap.dedent(
    """
    import json, resource, sys
    sys.path.insert(0, sys.argv[1])
    import bridge_helper

    bridge_helper.load_and_preview(sys.argv[2])
    outcome = {}
    try:
        outcome["preview"] = json.loads(bridge_helper.load_and_preview(sys.argv[3]))
    except Exception as error:
        outcome["error"] = f"{type(error).__name__}: {error}"
    outcome["kept"] = json.loads(bridge_helper.get_current_preview())
    outcome["peak"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps(outcome))
    """
)


def _cap_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_CAP, ADDRESS_SPACE_CAP))


def load_in_child(path):
    """Loads people.csv, then `path`, in a fresh capped interpreter; returns what happened."""
    try:
        finished = subprocess.run(
            [sys.executable, "-c", CHILD, MODULE_DIR, PEOPLE_CSV, str(path)],
            capture_output=True,
            text=True,
            timeout=HANG_GUARD_SECONDS,
            preexec_fn=_cap_address_space,
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"loading {os.path.basename(path)} did not finish")
    assert finished.returncode == 0, finished.stderr[-2000:]
    outcome = json.loads(finished.stdout)
    assert outcome["peak"] < PEAK_MEMORY_BOUND, f"peak memory {outcome['peak'] / 1024**2:.0f} MB"
    if "error" in outcome:
        people = json.loads(
            subprocess.run(
                [sys.executable, "-c", CHILD, MODULE_DIR, PEOPLE_CSV, PEOPLE_CSV],
                capture_output=True,
                text=True,
                check=True,
            ).stdout
        )["preview"]
        assert outcome["kept"] == people, "a refused file must keep the table loaded before"
    else:
        assert outcome["kept"] == outcome["preview"]
    return outcome


# --- workbooks ---------------------------------------------------------------------------------

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    "</Types>"
)
PACKAGE_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Target="xl/workbook.xml" '
    'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"/>'
    "</Relationships>"
)
WORKBOOK = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>'
)
WORKBOOK_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Target="worksheets/sheet1.xml" '
    'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"/>'
    "</Relationships>"
)
SHEET_START = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
)


def write_workbook(path, dimension, sheet_rows):
    """A minimal .xlsx; `sheet_rows` yields the sheetData's XML in pieces, so it is never whole
    in memory."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        archive.writestr("[Content_Types].xml", CONTENT_TYPES)
        archive.writestr("_rels/.rels", PACKAGE_RELS)
        archive.writestr("xl/workbook.xml", WORKBOOK)
        archive.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELS)
        with archive.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as sheet:
            sheet.write(f'{SHEET_START}<dimension ref="{dimension}"/><sheetData>'.encode())
            for piece in sheet_rows:
                sheet.write(piece.encode())
            sheet.write(b"</sheetData></worksheet>")
    return path


def far_cell_rows():
    yield '<row r="1"><c r="A1" t="inlineStr"><is><t>name</t></is></c></row>'
    yield '<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>'


def bomb_rows(count):
    # Rows and cells that do not name their place pack to almost nothing.
    row = "<row>" + "<c><v>1</v></c>" * 100 + "</row>"
    for _ in range(count // 1000):
        yield row * 1000


def test_a_far_cell_workbook_is_refused(tmp_path):
    path = write_workbook(tmp_path / "far.xlsx", "A1:XFD1048576", far_cell_rows())
    assert os.path.getsize(path) < 4096
    outcome = load_in_child(path)
    assert outcome["error"].startswith("ValueError: 'far.xlsx' is too large to open: ")
    assert "1,048,576 rows × 16,384 columns" in outcome["error"]


def test_an_expansion_bomb_is_refused(tmp_path):
    # 100,000 rows of 100 cells: 160 MB of XML in a file of a few hundred KB.
    path = write_workbook(tmp_path / "bomb.xlsx", "A1:CV100000", bomb_rows(100_000))
    assert os.path.getsize(path) < 1024**2
    outcome = load_in_child(path)
    assert outcome["error"].startswith("ValueError: 'bomb.xlsx' is too large to open: ")
    assert "expands" in outcome["error"]


def shared_strings_bomb(path):
    """A workbook of one cell whose shared strings unpack to 50 MB from well under 100 KB."""
    strings_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"
    strings_relationship = (
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings"
    )
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        archive.writestr(
            "[Content_Types].xml",
            CONTENT_TYPES.replace(
                "</Types>",
                f'<Override PartName="/xl/sharedStrings.xml" ContentType="{strings_type}"/></Types>',
            ),
        )
        archive.writestr("_rels/.rels", PACKAGE_RELS)
        archive.writestr("xl/workbook.xml", WORKBOOK)
        archive.writestr(
            "xl/_rels/workbook.xml.rels",
            WORKBOOK_RELS.replace(
                "</Relationships>",
                f'<Relationship Id="rId2" Target="sharedStrings.xml" Type="{strings_relationship}"/>'
                "</Relationships>",
            ),
        )
        archive.writestr(
            "xl/worksheets/sheet1.xml",
            SHEET_START
            + '<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>',
        )
        with archive.open("xl/sharedStrings.xml", "w") as strings:
            strings.write(
                b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                b'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="1"'
                b' uniqueCount="1"><si><t>'
            )
            for _ in range(50):
                strings.write(b"a" * 1024**2)
            strings.write(b"</t></si></sst>")
    return path


@pytest.mark.parametrize("way_in", ["the sheet list", "a load", "a chosen sheet", "the first rows"])
def test_a_refused_workbook_goes_to_no_other_reader(helper, tmp_path, monkeypatch, way_in):
    # Listing the sheets once handed what the native reader refused to openpyxl, which took
    # minutes over it and cannot be cancelled.
    import openpyxl
    import pandas as pd

    from bridge_helper import reading, xlsx_reading

    path = str(shared_strings_bomb(tmp_path / "strings.xlsx"))
    assert os.path.getsize(path) < 100 * 1024

    def no_other_reader(*_, **__):
        raise AssertionError("a refused workbook was handed to another reader")

    monkeypatch.setattr(openpyxl, "load_workbook", no_other_reader)
    monkeypatch.setattr(pd, "read_excel", no_other_reader)
    if way_in == "the first rows":
        assert reading.peek_table(path) is None
        return
    open_it = {
        "the sheet list": lambda: xlsx_reading.xlsx_sheets(path, "strings.xlsx"),
        "a load": lambda: helper.load_and_preview(path),
        "a chosen sheet": lambda: helper.load_and_preview(path, "Sheet1"),
    }[way_in]
    with pytest.raises(ValueError, match="^'strings.xlsx' is too large to open: .*expands"):
        open_it()


def test_a_sheet_whose_real_extent_passes_the_limit_is_refused_whatever_its_packing(
    helper, tmp_path, monkeypatch
):
    # The same shapes under small limits: the extent is found from the cells themselves, whether
    # they name their place or follow one another, and the dimension element is not believed.
    monkeypatch.setattr(helper.limits, "WORKBOOK_MAX_CELLS", 50)
    numbered = "".join(
        f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}"><v>1</v></c></row>'
        for r in range(1, 31)
    )
    unnumbered = "<row>" + "<c><v>1</v></c>" * 60 + "</row>"
    cases = [
        ("numbered.xlsx", "A1:B2", [numbered], "30 rows × 2 columns"),
        ("unnumbered.xlsx", "A1", [unnumbered], "1 rows × 60 columns"),
    ]
    for name, dimension, rows, words in cases:
        path = write_workbook(tmp_path / name, dimension, rows)
        # Both readers refuse it: the native one while it streams, the check before openpyxl
        # from the extent it works out.
        with pytest.raises(ValueError, match=f"^'{name}' is too large to open: "):
            helper.load_and_preview(str(path))
        with pytest.raises(ValueError) as raised:
            helper._check_workbook_limits(str(path))
        assert str(raised.value).startswith(
            f"'{name}' is too large to open: its sheet spans {words}"
        )
    monkeypatch.setattr(helper.limits, "WORKBOOK_MAX_CELLS", 60)
    preview = json.loads(helper.load_and_preview(str(tmp_path / "numbered.xlsx")))
    assert len(preview["rows"]) == 29


def test_a_legacy_workbook_is_held_to_the_same_limit(helper, fixture_path, monkeypatch):
    monkeypatch.setattr(helper.limits, "WORKBOOK_MAX_CELLS", 10)
    with pytest.raises(
        ValueError, match="'people.xls' is too large to open: its sheet spans 4 rows × 6 columns"
    ):
        helper.load_and_preview(fixture_path("people.xls"))


# --- the preview's bounds ----------------------------------------------------------------------


def test_a_ten_thousand_column_file_gives_a_bounded_preview(helper, tmp_path):
    path = tmp_path / "wide.csv"
    with open(path, "w") as file:
        file.write(",".join(f"c{n}" for n in range(10_000)) + "\n")
        for row in range(100):
            file.write(",".join(str((row + n) % 10) for n in range(10_000)) + "\n")
    outcome = load_in_child(path)
    preview = outcome["preview"]
    assert len(preview["columns"]) == helper.limits.PREVIEW_MAX_COLUMNS == 500
    assert preview["columns"][-1] == "c499"
    assert preview["total_columns"] == 10_000
    assert len(preview["rows"]) == 100 and all(len(row) == 500 for row in preview["rows"])
    # Scripts and exports still get every column.
    helper.load_and_preview(str(path))
    helper.save_current_data(str(tmp_path / "copy.csv"))
    with open(tmp_path / "copy.csv", encoding="utf-8-sig") as file:
        assert file.readline().rstrip("\n").split(",")[-1] == "c9999"


def test_long_cells_and_names_are_cut_in_the_preview_only(helper, tmp_path):
    long_cell = "x" * 8_000_000
    path = tmp_path / "long.csv"
    with open(path, "w") as file:
        file.write(f"id,{'n' * 5000},text\n1,short,{long_cell}\n2,{'é' * 2000},\n")
    outcome = load_in_child(path)
    columns, rows = outcome["preview"]["columns"], outcome["preview"]["rows"]
    assert "total_columns" not in outcome["preview"]
    assert columns[1] == "n" * 1999 + "…"
    assert (
        rows[0][2] == "x" * 1999 + "…" and len(rows[0][2]) == helper.limits.PREVIEW_MAX_CELL_CHARS
    )
    assert rows[1][1] == "é" * 2000, "a cell of exactly the bound stays whole"
    helper.load_and_preview(str(path))
    helper.save_current_data(str(tmp_path / "copy.csv"))
    with open(tmp_path / "copy.csv", encoding="utf-8-sig") as file:
        assert long_cell in file.read()


# --- special files -----------------------------------------------------------------------------


@pytest.mark.parametrize("kind", ["fifo", "device", "folder"])
def test_a_file_that_is_no_regular_file_is_refused_at_once(tmp_path, kind):
    path = tmp_path / "data.csv"
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "device":
        os.symlink("/dev/zero", path)
    else:
        path.mkdir()
    outcome = load_in_child(path)
    expected = (
        "IsADirectoryError" if kind == "folder" else "ValueError: 'data.csv' is not a regular file"
    )
    assert outcome["error"].startswith(expected)


# --- NUL bytes ---------------------------------------------------------------------------------


@pytest.mark.parametrize("offset", [100, 300 * 1024, 2 * 1024**2])
def test_a_nul_byte_anywhere_in_a_csv_refuses_it(helper, fixture_path, tmp_path, offset):
    # Before the fix, a NUL past the first 256 KB became a missing value without a word.
    line = b"1,abc,2.5\n"
    data = bytearray(b"a,b,c\n" + line * (2 * 1024**2 // len(line) + 10))
    data[offset - offset % len(line) + 4] = 0
    path = tmp_path / "nul.csv"
    path.write_bytes(bytes(data))
    helper.load_and_preview(fixture_path("people.csv"))
    with pytest.raises(ValueError, match="'nul.csv' is not a text file"):
        helper.load_and_preview(str(path))
    assert json.loads(helper.get_current_preview())["columns"][0] == "id"


# --- export ------------------------------------------------------------------------------------


def test_export_to_excel_refuses_a_cell_longer_than_excel_holds_and_csv_keeps_it(helper, tmp_path):
    # Before the fix, the workbook was written with the cell cut to 32,767 characters.
    helper.execute_script(
        "df = pd.DataFrame({'id': [1, 2, 3], 'note': ['short', 'y' * 32767, 'z' * 40000]})"
    )
    target = tmp_path / "out.xlsx"
    with pytest.raises(ValueError) as raised:
        helper.save_current_data(str(target))
    assert str(raised.value) == (
        "Cannot save 'out.xlsx' as Excel: cell B4 (row 3 of column 'note') holds 40,000 characters, "
        "more than the 32,767 an Excel cell can hold; save as CSV to keep it whole"
    )
    assert os.listdir(tmp_path) == [], "no damaged copy, no leftover"

    helper.save_current_data(str(tmp_path / "out.csv"))
    helper.load_and_preview(str(tmp_path / "out.csv"))
    helper.execute_script("result = pd.DataFrame({'n': df['note'].str.len()})")
    assert json.loads(helper.get_current_preview())["rows"] == [["5"], ["32767"], ["40000"]]


@pytest.mark.parametrize(
    "rows, columns, refusal",
    [
        (
            1_048_576,
            1,
            "the table has 1,048,576 rows, and a sheet holds 1,048,576 rows with the header row, so at most 1,048,575",
        ),
        (1, 16_385, "the table has 16,385 columns, more than the 16,384 a sheet holds"),
        (1_048_575, 1, None),
        (1, 16_384, None),
    ],
)
def test_export_to_excel_refuses_a_table_larger_than_a_sheet(
    helper, tmp_path, rows, columns, refusal
):
    helper.execute_script(f"df = pd.DataFrame(np.zeros(({rows}, {columns}), dtype=np.int8))")
    target = tmp_path / "out.xlsx"
    if refusal is None:
        helper.save_current_data(str(target))
        assert target.exists()
        return
    with pytest.raises(
        ValueError, match=f"^Cannot save 'out.xlsx' as Excel: {refusal}; save as CSV"
    ):
        helper.save_current_data(str(target))
    assert not target.exists()
    helper.save_current_data(str(tmp_path / "out.csv"))
    assert (tmp_path / "out.csv").exists()


def test_export_to_excel_refuses_a_column_name_longer_than_excel_holds(helper, tmp_path):
    helper.execute_script("df = pd.DataFrame({'a': [1], 'n' * 33000: [2]})")
    with pytest.raises(ValueError, match="the name of column 2 holds 33,000 characters"):
        helper.save_current_data(str(tmp_path / "out.xlsx"))


def test_an_export_removes_leftovers_of_killed_exports_but_not_running_ones(
    helper, fixture_path, tmp_path
):
    import fcntl

    helper.load_and_preview(fixture_path("people.csv"))
    an_hour_ago = os.path.getmtime(fixture_path("people.csv")) - 3600
    leftovers = [".vellora-export-0123456789ab.xlsx", ".people_result.0123456789ab.partial.xlsx"]
    for name in leftovers:
        (tmp_path / name).write_bytes(b"x" * 1000)
        os.utime(tmp_path / name, (an_hour_ago, an_hour_ago))
    # One held by a running export (its lock taken), one just created, and files of the user's.
    running = tmp_path / ".vellora-export-aaaaaaaaaaaa.csv"
    running.write_bytes(b"partial")
    os.utime(running, (an_hour_ago, an_hour_ago))
    fresh = tmp_path / ".vellora-export-bbbbbbbbbbbb.csv"
    fresh.write_bytes(b"partial")
    own = ["notes.partial.xlsx", ".vellora-export-notes.xlsx"]
    for name in own:
        (tmp_path / name).write_bytes(b"mine")
        os.utime(tmp_path / name, (an_hour_ago, an_hour_ago))
    with open(running, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        helper.save_current_data(str(tmp_path / "out.xlsx"))
    assert sorted(os.listdir(tmp_path)) == sorted([running.name, fresh.name, "out.xlsx"] + own)


def test_a_target_name_near_the_file_system_limit_exports(helper, fixture_path, tmp_path):
    # 250 bytes: before the fix, the temporary name added 23 and passed the 255-byte limit.
    name = "n" * 245 + ".xlsx"
    helper.load_and_preview(fixture_path("people.csv"))
    helper.save_current_data(str(tmp_path / name))
    assert os.listdir(tmp_path) == [name]


def test_an_export_onto_a_folder_names_the_folder(helper, fixture_path, tmp_path):
    helper.load_and_preview(fixture_path("people.csv"))
    (tmp_path / "taken.csv").mkdir()
    with pytest.raises(IsADirectoryError) as raised:
        helper.save_current_data(str(tmp_path / "taken.csv"))
    assert str(raised.value).endswith(f"Is a directory: '{tmp_path / 'taken.csv'}'")
    assert os.listdir(tmp_path) == ["taken.csv"]


def test_an_export_syncs_the_file_and_its_folder_before_it_counts_as_done(
    helper, fixture_path, tmp_path, monkeypatch
):
    helper.load_and_preview(fixture_path("people.csv"))
    synced = []
    real_fsync = os.fsync

    def recording_fsync(descriptor):
        access = fcntl.fcntl(descriptor, fcntl.F_GETFL) & os.O_ACCMODE
        synced.append(
            (
                os.readlink(f"/proc/self/fd/{descriptor}"),
                os.path.exists(tmp_path / "out.csv"),
                access != os.O_RDONLY,
            )
        )
        real_fsync(descriptor)

    monkeypatch.setattr(helper.export_files.os, "fsync", recording_fsync)
    helper.save_current_data(str(tmp_path / "out.csv"))
    assert len(synced) == 2
    temporary, target_there, writable = synced[0]
    assert os.path.basename(temporary).startswith(".vellora-export-") and not target_there
    # Windows syncs only a file open for writing.
    assert writable
    assert synced[1][:2] == (str(tmp_path), True)
