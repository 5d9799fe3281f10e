import json

import numpy as np
import pandas as pd
import pytest


def status(helper):
    return json.loads(helper.history_status())


def frame(helper):
    return helper.state.current().frame


def position(answer):
    """The history's position in a (description, preview) answer of a move."""
    return json.loads(answer[0])["history"]["position"]


@pytest.fixture
def loaded(helper, tmp_path):
    path = tmp_path / "numbers.csv"
    path.write_text("n,label\n1,a\n2,b\n3,c\n4,d\n", encoding="utf-8")
    helper.load_and_preview(str(path))
    return helper


def test_first_load_has_nothing_to_undo(loaded):
    assert status(loaded)["can_undo"] is False
    assert status(loaded)["can_redo"] is False
    assert position(loaded.undo_step()) == 0


def test_undo_and_redo_bring_back_the_exact_tables(loaded):
    original = frame(loaded).copy()
    loaded.execute_script("# keep small numbers\ndf = df[df['n'] < 3]")
    loaded.execute_script("df['n'] = df['n'].astype(float)")
    changed = frame(loaded).copy()

    assert status(loaded)["can_undo"] is True
    loaded.undo_step()
    loaded.undo_step()
    pd.testing.assert_frame_equal(frame(loaded), original)
    assert (status(loaded)["can_undo"], status(loaded)["can_redo"]) == (False, True)

    loaded.redo_step()
    loaded.redo_step()
    pd.testing.assert_frame_equal(frame(loaded), changed, check_exact=True)
    assert frame(loaded)["n"].dtype == np.float64
    titles = [step["title"] for step in status(loaded)["steps"]]
    assert titles[1:] == ["keep small numbers", "df['n'] = df['n'].astype(float)"]


def test_a_new_change_after_undo_drops_the_undone_steps(loaded):
    loaded.execute_script("df = df.head(1)")
    loaded.undo_step()
    loaded.execute_script("df = df.tail(1)")
    now = status(loaded)
    assert now["can_redo"] is False
    assert [step["code"] for step in now["steps"]][1:] == ["df = df.tail(1)"]


@pytest.mark.parametrize(
    "run",
    [
        lambda helper: helper.execute_script("df = df.head(1)\nraise RuntimeError('boom')"),
        lambda helper: helper.execute_script("x = 1"),
        lambda helper: helper.execute_answer("result = len(df)"),
        lambda helper: helper.execute_answer("df = df.copy()"),
    ],
    ids=["failed", "unchanged", "answer only", "equal table"],
)
def test_runs_that_change_nothing_add_no_step(loaded, run):
    try:
        run(loaded)
    except RuntimeError:
        pass
    assert len(status(loaded)["steps"]) == 1
    assert status(loaded)["can_undo"] is False


def test_a_load_over_a_loaded_file_can_be_undone(loaded, tmp_path):
    other = tmp_path / "other.csv"
    other.write_text("x\n9\n", encoding="utf-8")
    before = frame(loaded).copy()
    loaded.load_and_preview(str(other))
    assert list(frame(loaded).columns) == ["x"]
    loaded.undo_step()
    pd.testing.assert_frame_equal(frame(loaded), before)
    assert loaded.state.current().source_path.endswith("numbers.csv")


def test_unchanged_columns_are_shared_with_the_earlier_table(helper):
    n = 100_000
    start = pd.DataFrame({f"c{i}": np.arange(n, dtype=np.float64) + i for i in range(5)})
    helper.history.record(helper.state.Table(start, "mem"), "start")
    helper.execute_script("df['c0'] = df['c0'] * 2")
    after, before = frame(helper), start
    shared = [np.shares_memory(after[c].to_numpy(), before[c].to_numpy()) for c in after.columns]
    assert shared == [False, True, True, True, True]
    # Only the changed column of the earlier table is counted against the budget.
    assert helper.history.kept_bytes() < 2 * n * 8
    pd.testing.assert_frame_equal(after, start.assign(c0=start["c0"] * 2))


def test_past_the_budget_the_oldest_steps_go_with_a_notice(loaded):
    size = 8 * 100_000
    loaded.execute_script("df = pd.DataFrame({'v': np.arange(100_000, dtype=np.float64)})")
    loaded.history.set_budget_bytes(int(size * 2.5))
    for factor in range(2, 6):
        loaded.execute_script(f"df = df * {factor}")
    now = status(loaded)
    assert now["notice"] == "dropped"
    assert now["kept_bytes"] <= size * 2.5
    assert len(now["steps"]) == 3
    assert status(loaded)["notice"] is None  # said once


def test_a_step_whose_earlier_table_does_not_fit_still_runs(loaded):
    loaded.history.set_budget_bytes(10)
    text = loaded.execute_script("df = df.head(2)")
    assert text.startswith("Script finished")
    assert len(frame(loaded)) == 2
    now = status(loaded)
    assert now["can_undo"] is False
    assert now["notice"] == "not_kept"


def test_going_to_a_step_moves_there_and_an_unknown_step_stays(loaded):
    loaded.execute_script("df = df.head(3)")
    loaded.execute_script("df = df.head(2)")
    first, _, last = [step["id"] for step in status(loaded)["steps"]]
    assert position(loaded.go_to_step(str(first))) == 0
    assert len(frame(loaded)) == 4
    assert position(loaded.go_to_step("999999")) == 0
    assert position(loaded.go_to_step(str(last))) == 2
    assert len(frame(loaded)) == 2
