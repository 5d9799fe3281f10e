import json
import os
import stat

import openpyxl
import pandas as pd
import pytest

PEOPLE_COLUMNS = ["id", "name", "city", "visits", "score", "joined"]
PEOPLE_ROWS = [
    ["1", "Zhang San", "北京", "3", "88.5", "2024-01-15"],
    ["2", "José Núñez", "Zürich", "", "92", "2023-11-02"],
    ["3", "李四", "上海", "7", "79.25", "2024-03-01"],
]


def preview_of(text):
    preview = json.loads(text)
    # The table's own row count comes with every preview of loaded data.
    assert set(preview) - {"total_rows"} == {"columns", "rows"}
    assert preview.get("total_rows", 0) >= len(preview["rows"])
    assert all(isinstance(cell, str) for row in preview["rows"] for cell in row)
    return preview["columns"], preview["rows"]


def current(helper):
    return preview_of(helper.get_current_preview())


def write_bytes(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as file:
        file.write(data)
    return path


# --- loading -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name",
    ["people.csv", "people_bom_semicolon.csv", "people.xlsx", "people.xls"],
)
def test_fixture_files_load_to_the_same_cells(helper, fixture_path, name):
    columns, rows = preview_of(helper.load_and_preview(fixture_path(name)))
    assert (columns, rows) == (PEOPLE_COLUMNS, PEOPLE_ROWS)
    assert current(helper) == (PEOPLE_COLUMNS, PEOPLE_ROWS)


def test_gb18030_fixture_is_detected(helper, fixture_path):
    columns, rows = preview_of(helper.load_and_preview(fixture_path("people_gb18030.csv")))
    assert columns == ["编号", "姓名", "城市", "金额"]
    assert rows[0] == ["1", "张三", "北京", "12.5"]
    assert rows[3] == ["4", "赵六", "深圳", "42.75"]


ENCODING_CASES = [
    # (encoding written, header, data rows): each text is typical for users of that encoding.
    ("utf-8", ["名称", "city"], [["苹果", "Zürich"], ["香蕉", "Köln"]]),
    ("utf-8-sig", ["名称", "city"], [["苹果", "Zürich"], ["香蕉", "Köln"]]),
    ("utf-16", ["名称", "city"], [["苹果", "Zürich"], ["香蕉", "Köln"]]),
    ("gb18030", ["名称", "数量"], [["苹果", "3"], ["香蕉", "12"]]),
    ("gb18030", ["产品名称", "城市", "备注"], [["笔记本电脑", "北京", "库存充足"], ["显示器", "上海", "需要补货"]]),
    ("big5", ["姓名", "城市"], [["陳大文", "臺北"], ["林小美", "高雄"]]),
    ("cp1252", ["name", "note"], [["José", "café crème"], ["Renée", "naïve – “quoted”"]]),
    ("cp1252", ["item", "price"], [["Bier", "3€"], ["Brötchen", "0.80€"]]),
]


@pytest.mark.parametrize("encoding,header,rows", ENCODING_CASES)
def test_text_encodings_are_detected(helper, tmp_path, encoding, header, rows):
    text = "\n".join(",".join(row) for row in [header] + rows) + "\n"
    path = write_bytes(tmp_path, "table.csv", text.encode(encoding))
    assert preview_of(helper.load_and_preview(path)) == (header, rows)


def test_legacy_text_after_a_plain_start_is_read_as_a_whole(helper, tmp_path, monkeypatch):
    # The sample looks like UTF-8; the Chinese rows further down are GB18030.
    monkeypatch.setattr(helper.limits, "ENCODING_SAMPLE_BYTES", 64)
    lines = ["id,name"] + [f"{number},plain" for number in range(20)] + ["20,张三", "21,李四"]
    path = write_bytes(tmp_path, "late.csv", ("\n".join(lines) + "\n").encode("gb18030"))
    columns, rows = preview_of(helper.load_and_preview(path))
    assert columns == ["id", "name"]
    assert rows[-2:] == [["20", "张三"], ["21", "李四"]]


@pytest.mark.parametrize("delimiter", [",", ";", "\t", "|"])
def test_delimiters_are_sniffed(helper, tmp_path, delimiter):
    lines = [
        delimiter.join(["name", "amount", "note"]),
        delimiter.join(["a", "1.5", '"x, y; z"']),
        delimiter.join(["b", "2", "plain"]),
    ]
    path = write_bytes(tmp_path, "table.csv", ("\n".join(lines) + "\n").encode())
    assert preview_of(helper.load_and_preview(path)) == (
        ["name", "amount", "note"],
        [["a", "1.5", "x, y; z"], ["b", "2", "plain"]],
    )


def test_single_column_file_loads(helper, tmp_path):
    path = write_bytes(tmp_path, "one.csv", b"word\nalpha\nbeta\n")
    assert preview_of(helper.load_and_preview(path)) == (["word"], [["alpha"], ["beta"]])


def test_header_only_file_has_columns_and_no_rows(helper, tmp_path):
    path = write_bytes(tmp_path, "header.csv", b"a,b\n")
    assert preview_of(helper.load_and_preview(path)) == (["a", "b"], [])


def test_workbook_under_a_csv_name_is_read_as_a_workbook(helper, fixture_path, tmp_path):
    with open(fixture_path("people.xlsx"), "rb") as file:
        path = write_bytes(tmp_path, "actually_excel.csv", file.read())
    assert preview_of(helper.load_and_preview(path)) == (PEOPLE_COLUMNS, PEOPLE_ROWS)


BAD_INPUTS = [
    # (file name or None for a missing file, exception type, words the message holds)
    ("empty.csv", ValueError, "is empty"),
    ("binary.csv", ValueError, "not a text file"),
    ("corrupt.xlsx", ValueError, "could not be read as an Excel workbook"),
    ("ragged.csv", pd.errors.ParserError, "Expected 3 fields in line 3, saw 4"),
    (None, FileNotFoundError, "No such file or directory"),
]


@pytest.mark.parametrize("name,error_type,words", BAD_INPUTS)
def test_unreadable_files_raise_and_keep_the_previous_data(
    helper, fixture_path, tmp_path, name, error_type, words
):
    helper.load_and_preview(fixture_path("people.csv"))
    path = fixture_path(name) if name else str(tmp_path / "missing.csv")
    with pytest.raises(error_type) as raised:
        helper.load_and_preview(path)
    assert words in str(raised.value)
    assert current(helper) == (PEOPLE_COLUMNS, PEOPLE_ROWS)
    assert helper.get_suggested_filename() == "people_result.xlsx"


def test_corrupt_legacy_workbook_raises(helper, tmp_path):
    path = write_bytes(tmp_path, "broken.xls", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\x00" * 600)
    with pytest.raises(ValueError, match="could not be read as an Excel 97-2003 workbook"):
        helper.load_and_preview(path)


# --- preview -----------------------------------------------------------------------------------

RENDERING_CASES = [
    # (expression building one column, expected cell texts)
    ("[1, 2, 30]", ["1", "2", "30"]),
    ("[1, None, 3]", ["1", "", "3"]),
    ("pd.array([4, None], dtype='Int64')", ["4", ""]),
    ("[0.1 + 0.2, 2.5, -1e-07]", ["0.3", "2.5", "-1e-07"]),
    ("[1.0, 2.5, float('nan')]", ["1", "2.5", ""]),
    ("[123456789012.0, 5.0]", ["123456789012", "5"]),
    ("[float('inf'), 1.0]", ["inf", "1"]),
    ("[True, False]", ["True", "False"]),
    ("['text', None, '']", ["text", "", ""]),
    ("[1, 'a', 2.0, None, True]", ["1", "a", "2", "", "True"]),
    ("pd.to_datetime(['2024-01-02', None])", ["2024-01-02", ""]),
    (
        "pd.to_datetime(['2024-01-02 03:04:05', '2024-01-03'])",
        ["2024-01-02 03:04:05", "2024-01-03 00:00:00"],
    ),
    ("pd.to_datetime(['2024-01-02 03:04:05.250'])", ["2024-01-02 03:04:05.250000"]),
    ("pd.to_datetime(['2024-01-02 03:04']).tz_localize('UTC')", ["2024-01-02 03:04:00+00:00"]),
    ("[pd.Timestamp('2024-05-06'), 'later']", ["2024-05-06", "later"]),
    ("pd.Categorical(['x', 'y', None])", ["x", "y", ""]),
    ("pd.to_timedelta(['1 day 02:00:00'])", ["1 days 02:00:00"]),
    ("np.array([0, 2**64 - 1], dtype='uint64')", ["0", "18446744073709551615"]),
    ("np.array([-5, 7], dtype='int8')", ["-5", "7"]),
    ("[float('nan'), -0.0, 3.0]", ["", "0", "3"]),
]


@pytest.mark.parametrize("expression,cells", RENDERING_CASES)
def test_cells_are_rendered_as_text(helper, expression, cells):
    helper.execute_script(f"result = pd.DataFrame({{'c': {expression}}})")
    assert current(helper) == (["c"], [[cell] for cell in cells])


def test_column_names_are_text(helper):
    helper.execute_script(
        "result = pd.DataFrame([[1, 2, 3]], columns=[0, 2.5, pd.Timestamp('2024-01-01')])"
    )
    assert current(helper)[0] == ["0", "2.5", "2024-01-01"]


def test_multi_level_column_names_are_joined(helper):
    helper.execute_script(
        "frame = pd.DataFrame({'v': [1, 2, 5], 'k': ['a', 'b', 'a']})\n"
        "result = frame.groupby('k').agg({'v': ['sum', 'max']})"
    )
    assert current(helper) == (["k", "v / sum", "v / max"], [["a", "6", "5"], ["b", "2", "2"]])


INDEX_CASES = [
    # (code, expected columns): a meaningful index shows as leading columns, row numbers do not.
    ("df = df[df['visits'] > 3]", PEOPLE_COLUMNS),
    ("df = df.groupby('city')[['visits']].sum()", ["city", "visits"]),
    ("df = df.set_index(['id', 'name'])[['city']]", ["id", "name", "city"]),
    ("result = df['city'].value_counts()", ["index", "city"]),
]


@pytest.mark.parametrize("code,columns", INDEX_CASES)
def test_meaningful_index_is_shown(helper, fixture_path, code, columns):
    helper.load_and_preview(fixture_path("people.csv"))
    helper.execute_script(code)
    assert current(helper)[0] == columns


def test_preview_is_bounded_but_the_data_is_not(helper):
    assert helper.limits.PREVIEW_MAX_ROWS == 100_000
    helper.execute_script("df = pd.DataFrame({'n': range(100_002)})")
    preview = json.loads(helper.get_current_preview())
    assert len(preview["rows"]) == 100_000
    assert preview["rows"][-1] == ["99999"]
    assert preview["total_rows"] == 100_002
    helper.execute_script("df = df.iloc[-2:]")
    preview = json.loads(helper.get_current_preview())
    assert preview["rows"] == [["100000"], ["100001"]]
    assert preview["total_rows"] == 2


def test_empty_preview_when_nothing_is_loaded(helper):
    assert json.loads(helper.get_current_preview()) == {"columns": [], "rows": []}


# --- scripts -----------------------------------------------------------------------------------

SCRIPT_CASES = [
    # (code, expected columns, expected first row): what becomes the current data.
    ("df['double'] = df['id'] * 2", PEOPLE_COLUMNS + ["double"], PEOPLE_ROWS[0] + ["2"]),
    ("df.drop(columns=['joined'], inplace=True)", PEOPLE_COLUMNS[:-1], PEOPLE_ROWS[0][:-1]),
    ("df = df.sort_values('score', ascending=False)", PEOPLE_COLUMNS, PEOPLE_ROWS[1]),
    ("result = df[['name']]\ndf = None", ["name"], ["Zhang San"]),
    ("result = df['score'] * 2", ["score"], ["177"]),
    ("result = pd.Series([7])", ["value"], ["7"]),
    ("df = df['city']", ["city"], ["北京"]),
    ("result = 42", PEOPLE_COLUMNS, PEOPLE_ROWS[0]),
    ("assert 'df' in locals()\ndf = locals()['df'].head(1)", PEOPLE_COLUMNS, PEOPLE_ROWS[0]),
    ("df['z'] = np.zeros(len(df), dtype=int)", PEOPLE_COLUMNS + ["z"], PEOPLE_ROWS[0] + ["0"]),
    # Names defined by the script are visible inside its functions and comprehensions.
    (
        "limit = 2\ndef keep(frame):\n    return frame[frame['id'] <= limit]\n"
        "df = keep(df)\nresult = df[[c for c in df.columns if c != 'joined' and limit]]",
        PEOPLE_COLUMNS[:-1],
        PEOPLE_ROWS[0][:-1],
    ),
]


@pytest.mark.parametrize("code,columns,first_row", SCRIPT_CASES)
def test_script_outcome_becomes_the_current_data(helper, fixture_path, code, columns, first_row):
    helper.load_and_preview(fixture_path("people.csv"))
    status = helper.execute_script(code)
    assert isinstance(status, str) and status
    now_columns, rows = current(helper)
    assert now_columns == columns
    assert rows[0] == first_row
    # The file the data came from still names the export.
    assert helper.get_suggested_filename() == "people_result.xlsx"


@pytest.mark.parametrize("code", ["df.head(1)", "summary = df.describe()", "df.sort_values('id')"])
def test_script_that_never_assigns_says_so(helper, fixture_path, code):
    helper.load_and_preview(fixture_path("people.csv"))
    assert "the data did not change" in helper.execute_script(code)
    assert current(helper) == (PEOPLE_COLUMNS, PEOPLE_ROWS)


FAILING_SCRIPTS = [
    # (code, exception type): the data must come out exactly as it went in.
    ("df['id'] = 0\ndf.drop(columns=['name'], inplace=True)\nraise ValueError('boom')", ValueError),
    ("df = df.head(1)\n1 / 0", ZeroDivisionError),
    ("df = (", SyntaxError),
    ("del df", NameError),
    ("df = 5", TypeError),
    ("raise SystemExit(3)", SystemExit),
]


@pytest.mark.parametrize("code,error_type", FAILING_SCRIPTS)
def test_failed_script_leaves_the_data_unchanged(helper, fixture_path, code, error_type):
    helper.load_and_preview(fixture_path("people.csv"))
    with pytest.raises(error_type):
        helper.execute_script(code)
    assert current(helper) == (PEOPLE_COLUMNS, PEOPLE_ROWS)


def test_script_without_loaded_data(helper):
    helper.execute_script("x = 1")
    assert current(helper) == ([], [])
    with pytest.raises(ValueError, match="no data to save"):
        helper.save_current_data("/tmp/never-written.xlsx")
    helper.execute_script("df = pd.DataFrame({'a': [1]})")
    assert current(helper) == (["a"], [["1"]])
    assert helper.get_suggested_filename() == "data_result.xlsx"


# --- saving ------------------------------------------------------------------------------------


@pytest.mark.parametrize("extension", ["xlsx", "csv", "XLSX"])
def test_saved_file_loads_back_with_the_same_cells(helper, fixture_path, tmp_path, extension):
    helper.load_and_preview(fixture_path("people.xls"))
    helper.execute_script("df['when'] = pd.to_datetime(df['joined']) + pd.Timedelta(hours=6)")
    before = current(helper)
    target = str(tmp_path / f"out.{extension}")
    status = helper.save_current_data(target)
    assert f"out.{extension}" in status
    assert preview_of(helper.load_and_preview(target)) == before
    assert os.listdir(tmp_path) == [f"out.{extension}"]


def test_saved_workbook_keeps_formula_like_text_as_text(helper, tmp_path):
    helper.execute_script("df = pd.DataFrame({'t': ['=1+1', 'http://example.com']})")
    target = str(tmp_path / "texts.xlsx")
    helper.save_current_data(target)
    sheet = openpyxl.load_workbook(target).active
    assert [(cell.value, cell.data_type) for cell in sheet["A"][1:]] == [
        ("=1+1", "s"),
        ("http://example.com", "s"),
    ]


def test_saved_file_replaces_an_existing_one_and_keeps_its_mode(helper, fixture_path, tmp_path):
    target = write_bytes(tmp_path, "out.csv", b"old content\n")
    os.chmod(target, 0o640)
    helper.load_and_preview(fixture_path("people.csv"))
    helper.save_current_data(target)
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640
    assert preview_of(helper.load_and_preview(target)) == (PEOPLE_COLUMNS, PEOPLE_ROWS)


def test_failed_write_leaves_the_old_file_and_no_partial_file(
    helper, fixture_path, tmp_path, monkeypatch
):
    target = write_bytes(tmp_path, "out.csv", b"old content\n")
    helper.load_and_preview(fixture_path("people.csv"))

    def write_half_then_fail(table, destination, progress=None):
        with open(destination, "w") as file:
            file.write("id,na")
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(helper.writers, "write_csv", write_half_then_fail)
    with pytest.raises(OSError, match="No space left"):
        helper.save_current_data(target)
    assert os.listdir(tmp_path) == ["out.csv"]
    with open(target, "rb") as file:
        assert file.read() == b"old content\n"


SAVE_FAILURES = [
    # (destination relative to a temporary folder, exception type, words the message holds)
    ("out.txt", ValueError, "choose a file name ending in .xlsx or .csv"),
    ("no_extension", ValueError, "choose a file name ending in .xlsx or .csv"),
    ("missing_folder/out.csv", FileNotFoundError, "cannot write in the folder"),
]


@pytest.mark.parametrize("destination,error_type,words", SAVE_FAILURES)
def test_save_failures_raise(helper, fixture_path, tmp_path, destination, error_type, words):
    helper.load_and_preview(fixture_path("people.csv"))
    with pytest.raises(error_type) as raised:
        helper.save_current_data(str(tmp_path / destination))
    assert words in str(raised.value)


@pytest.mark.skipif(os.geteuid() == 0, reason="the superuser may write anywhere")
def test_save_into_a_read_only_folder_raises_permission_error(helper, fixture_path, tmp_path):
    helper.load_and_preview(fixture_path("people.csv"))
    folder = tmp_path / "locked"
    folder.mkdir()
    folder.chmod(0o500)
    try:
        with pytest.raises(PermissionError, match="cannot write in the folder"):
            helper.save_current_data(str(folder / "out.xlsx"))
    finally:
        folder.chmod(0o700)


# --- suggested name ----------------------------------------------------------------------------


def test_suggested_filename(helper, fixture_path):
    assert helper.get_suggested_filename() == "data_result.xlsx"
    helper.load_and_preview(fixture_path("people_gb18030.csv"))
    assert helper.get_suggested_filename() == "people_gb18030_result.xlsx"
