"""The steps written out as a script: run by a separate Python with nothing but pandas, on the
original file, it gives the very table the helper holds."""

import dataclasses
import json
import os
import pathlib
import subprocess
import sys

import pandas as pd
import pytest


FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"


def save_script(helper, folder, name="steps.py"):
    script = folder / name
    answer = json.loads(helper.save_steps_script(str(script)))
    assert answer == {"saved": True, "message": name}
    return script


def run_script(script, *arguments):
    """Runs the script in a Python that cannot import the helper."""
    environment = {
        key: value for key, value in os.environ.items() if not key.startswith(("PYTHON", "VELLORA"))
    }
    return subprocess.run(
        [sys.executable, "-I", str(script), *map(str, arguments)],
        capture_output=True,
        text=True,
        env=environment,
        cwd=script.parent,
        timeout=120,
    )


def replayed_table(helper, folder, source=None):
    script = save_script(helper, folder)
    output = folder / "replayed.pkl"
    run = run_script(script, source or helper.state.current().source_path, output)
    assert run.returncode == 0, run.stderr
    assert str(output) in run.stdout
    return pd.read_pickle(output), script.read_text(encoding="utf-8"), run


def assert_same_table(replayed, frame):
    pd.testing.assert_frame_equal(replayed, frame, check_exact=True)
    assert list(replayed.dtypes) == list(frame.dtypes)


CHAT_DROP = "# keep the large amounts\ndf = df[df[df.columns[-1]] > 9]"
LIBRARY_RESULT = "result = df.sort_values(df.columns[0], ascending=False).reset_index(drop=True)"


def write_cp1252_semicolons(folder):
    path = folder / "ventes.csv"
    path.write_bytes(
        "name;amount;when\nCafé;1,5;2024-01-02\nNaïve;2,25;2024-02-03\nÉté;3;2024-03-04\n"
        "Zoë;7,5;2024-04-05\n".encode("cp1252")
    )
    return path


def write_gb18030(folder):
    path = folder / "销售.csv"
    path.write_bytes((FIXTURES / "people_gb18030.csv").read_bytes())
    return path


def write_workbook(folder):
    path = folder / "book.xlsx"
    with pd.ExcelWriter(path, engine="openpyxl") as writer:
        pd.DataFrame({"x": [1, 2]}).to_excel(writer, sheet_name="first", index=False)
        pd.DataFrame(
            {
                "name": ["b", "a", "c"],
                "amount": [2.5, 1.0, 9.75],
                "when": pd.to_datetime(["2024-01-01", "2024-06-30", "2025-02-03"]),
                "flag": [True, False, True],
                "note": ["x", None, "z"],
                "count": [1, None, 3],
            }
        ).to_excel(writer, sheet_name="second sheet", index=False)
    return path


def copy_xls(folder):
    try:
        pd.read_excel(FIXTURES / "people.xls")
    except ImportError as error:
        # Debian's xlrd is older than the one pandas asks for; the helper reads .xls without it.
        pytest.skip(f"this pandas cannot read .xls: {error}")
    path = folder / "people.xls"
    path.write_bytes((FIXTURES / "people.xls").read_bytes())
    return path


@pytest.mark.parametrize(
    "write_file, sheet, chat_code",
    [
        (write_cp1252_semicolons, None, "df['amount'] = df['amount'].str.replace(',', '.')"),
        (write_gb18030, None, CHAT_DROP),
        (write_workbook, "second sheet", CHAT_DROP),
        (copy_xls, None, "df = df[df['score'] > 80]"),
    ],
    ids=["cp1252-semicolons", "gb18030", "xlsx-second-sheet", "xls"],
)
def test_the_script_makes_the_same_table_from_the_file(
    helper, tmp_path, write_file, sheet, chat_code
):
    path = write_file(tmp_path)
    helper.load_and_preview(str(path), sheet)
    assert json.loads(helper.execute_answer(chat_code))["data_changed"]
    helper.execute_script(LIBRARY_RESULT)

    replayed, text, _ = replayed_table(helper, tmp_path)

    assert_same_table(replayed, helper.state.current().frame)
    if sheet:
        assert f"sheet_name={sheet!r}" in text
    assert "may differ" not in text


def test_the_file_is_read_with_the_encoding_and_delimiter_the_load_used(helper, tmp_path):
    helper.load_and_preview(str(write_cp1252_semicolons(tmp_path)))
    text = save_script(helper, tmp_path).read_text(encoding="utf-8")
    assert "df = pd.read_csv(source, sep=';', encoding='cp1252')" in text


def test_undone_steps_are_left_out(helper, tmp_path):
    helper.load_and_preview(str(write_cp1252_semicolons(tmp_path)))
    helper.execute_script("df = df.head(3)")
    helper.execute_script("df = df.assign(taken_back=1)")
    helper.undo_step()

    replayed, text, _ = replayed_table(helper, tmp_path)

    assert_same_table(replayed, helper.state.current().frame)
    assert "taken_back" not in text


def test_steps_forgotten_for_the_memory_budget_are_still_written(helper, tmp_path):
    helper.load_and_preview(str(write_gb18030(tmp_path)))
    helper.history.set_budget_bytes(0)
    helper.execute_script("df = df.assign(double=df[df.columns[-1]] * 2)")
    helper.execute_answer("df = df.iloc[::-1]")
    assert len(json.loads(helper.history_status())["steps"]) == 1

    replayed, _, _ = replayed_table(helper, tmp_path)

    assert_same_table(replayed, helper.state.current().frame)


def test_result_replaces_the_table_only_for_library_scripts(helper, tmp_path):
    helper.load_and_preview(str(write_cp1252_semicolons(tmp_path)))
    # From the chat, `result` is an answer; from the library, a Series left there is the table.
    helper.execute_answer("result = df.head(1)\ndf = df.assign(seen=True)")
    helper.execute_script("result = df['name'].str.upper()")

    replayed, _, _ = replayed_table(helper, tmp_path)

    assert_same_table(replayed, helper.state.current().frame)
    assert list(replayed.columns) == ["name"]


def test_a_step_that_cannot_be_replayed_is_named_and_the_rest_still_runs(helper, tmp_path):
    helper.load_and_preview(str(write_cp1252_semicolons(tmp_path)))
    current = helper.state.current()
    helper.history.record(
        dataclasses.replace(current, frame=current.frame.head(2)), "Pasted from elsewhere"
    )
    helper.execute_script("df = df.assign(twice=df['name'] * 2)")

    replayed, text, run = replayed_table(helper, tmp_path)

    assert "# Pasted from elsewhere (" in text
    assert "cannot be replayed" in text
    assert "may differ" in run.stderr
    # Everything but the unknown step was made again.
    assert len(replayed) == 4
    assert list(replayed["twice"]) == [name * 2 for name in replayed["name"]]


@pytest.mark.parametrize("second_sheet", [False, True], ids=["another-file", "another-sheet"])
def test_a_later_load_starts_the_script_anew(helper, tmp_path, second_sheet):
    helper.load_and_preview(str(write_workbook(tmp_path)))
    helper.execute_script("# from the first table\ndf = df.assign(first_only=1)")
    if second_sheet:
        helper.load_and_preview(str(tmp_path / "book.xlsx"), "second sheet")
    else:
        helper.load_and_preview(str(write_gb18030(tmp_path)))
    helper.execute_script("df = df.assign(later=2)")

    replayed, text, _ = replayed_table(helper, tmp_path)

    assert_same_table(replayed, helper.state.current().frame)
    assert "first_only" not in text and "from the first table" not in text
    assert text.count("= pd.read_") == 1


def test_a_path_with_quotes_backslashes_and_unicode_is_a_literal(helper, tmp_path):
    folder = tmp_path / 'it\'s "here" 数据 \\N{x}'
    folder.mkdir()
    path = folder / "a'b\"c 表\\n.csv"
    path.write_text("n,m\n3,x\n1,y\n2,z\n", encoding="utf-8")
    helper.load_and_preview(str(path))
    helper.execute_answer("df = df.sort_values('n')")
    script = save_script(helper, tmp_path, "we'ird 脚本.py")

    # Without arguments the script reads the file it names and writes beside it.
    run = run_script(script)

    assert run.returncode == 0, run.stderr
    written = folder / "a'b\"c 表\\n_result.csv"
    assert str(written) in run.stdout
    assert pd.read_csv(written, encoding="utf-8-sig").to_dict("list") == {
        "n": [1, 2, 3],
        "m": ["y", "z", "x"],
    }


def test_code_that_a_raw_block_cannot_hold_keeps_every_character(helper, tmp_path):
    helper.load_and_preview(str(write_cp1252_semicolons(tmp_path)))
    code = "df['tag'] = '''tri\\\\ple''' + \"\\t\" + 'end\\\\'"
    helper.execute_answer(code)

    replayed, text, _ = replayed_table(helper, tmp_path)

    assert_same_table(replayed, helper.state.current().frame)
    assert repr(code) in text


def test_the_suggested_name_comes_from_the_last_file_loaded(helper, tmp_path):
    assert helper.suggested_steps_script_name() == "steps.py"
    helper.load_and_preview(str(write_gb18030(tmp_path)))
    assert helper.suggested_steps_script_name() == "销售_steps.py"


@pytest.mark.parametrize(
    "target, expected",
    [
        ("missing-folder/steps.py", "FileNotFoundError"),
        ("", "open a file first"),
    ],
    ids=["unwritable", "nothing-loaded"],
)
def test_a_failed_save_says_why_and_leaves_nothing(helper, tmp_path, target, expected):
    if target:
        helper.load_and_preview(str(write_gb18030(tmp_path)))
    before = sorted(os.listdir(tmp_path))
    answer = json.loads(helper.save_steps_script(str(tmp_path / (target or "steps.py"))))
    assert answer["saved"] is False
    assert expected in answer["message"]
    assert sorted(os.listdir(tmp_path)) == before
