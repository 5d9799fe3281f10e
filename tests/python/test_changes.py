"""The changes the user can stop, in their two halves: whatever line a stop lands on while the
work is made ready, the current table and its steps stay as they were; a commit applies only on
the table the work started from; and every answer says which step and change it describes."""

import json
import sys

import pandas as pd
import pytest


def described(answer):
    return json.loads(answer[0])


def engine(helper):
    """The current table and steps, as comparable values."""
    status = helper.history.status()
    frame = helper.state.current().frame
    cells = None if frame is None else frame.to_dict("split")
    return cells, status["position"], [step["id"] for step in status["steps"]], status["change"]


@pytest.fixture
def loaded(helper, tmp_path):
    path = tmp_path / "numbers.csv"
    path.write_text("n,label\n1,a\n2,b\n3,c\n4,d\n", encoding="utf-8")
    helper.open_table(str(path)).commit()
    return helper


class StopAt:
    """Raises KeyboardInterrupt at the `at`-th line the traced call runs in the helper or in the
    user's code, as an asynchronous stop lands at the interpreter's next step; counts those lines
    when `at` is None. (Inside pandas a stop may be swallowed by pandas' own handlers; that is the
    user code's risk, not the engine's.)"""

    def __init__(self, at=None):
        self.at = at
        self.lines = 0

    def __call__(self, frame, event, arg):
        name = frame.f_code.co_filename
        if "bridge_helper" not in name and name != "<script>":
            return None
        if event == "line":
            self.lines += 1
            if self.lines == self.at:
                raise KeyboardInterrupt
        return self

    def run(self, call):
        sys.settrace(self)
        try:
            return call()
        finally:
            sys.settrace(None)


def _chat_run(helper, tmp_path):
    base = helper.history.changes()
    return lambda: helper.run_answer("df = df.assign(twice=df['n'] * 2)\nresult = len(df)", base)


def _script_run(helper, tmp_path):
    base = helper.history.changes()
    return lambda: helper.run_script("result = df.head(2)", base)


def _load(helper, tmp_path):
    other = tmp_path / "other.csv"
    other.write_text("x,y\n1,2\n3,4\n", encoding="utf-8")
    return lambda: helper.open_table(str(other), rows=1)


@pytest.mark.parametrize("prepare", [_chat_run, _script_run, _load], ids=["chat", "script", "load"])
def test_a_stop_on_any_line_of_the_work_leaves_the_engine_as_it_was(loaded, tmp_path, prepare):
    call = prepare(loaded, tmp_path)
    counting = StopAt()
    counting.run(call)
    assert counting.lines > 50, "the whole of the work is traced"
    before = engine(loaded)
    for at in range(1, counting.lines + 1):
        with pytest.raises(KeyboardInterrupt):
            StopAt(at).run(call)
        assert engine(loaded) == before, f"stopped at line {at}"
    # Unstopped, the same work applies.
    change = call()
    assert described(change.commit())["applied"] is True
    assert engine(loaded) != before


@pytest.mark.parametrize(
    "meanwhile",
    [
        lambda helper, tmp_path: helper.undo_step(),
        lambda helper, tmp_path: helper.run_script(
            "df = df.head(1)", helper.history.changes()
        ).commit(),
        lambda helper, tmp_path: helper.open_failed(str(tmp_path / "bad.csv"), "Call Error: no"),
    ],
    ids=["undo", "another run", "failed open"],
)
def test_a_run_whose_table_was_replaced_meanwhile_is_not_applied(loaded, tmp_path, meanwhile):
    loaded.run_script("df = df.head(3)", loaded.history.changes()).commit()
    late = loaded.run_answer("df = df.assign(late=1)\nresult = 5", loaded.history.changes())
    meanwhile(loaded, tmp_path)
    before = engine(loaded)
    description, reply = late.commit()
    assert json.loads(description)["applied"] is False
    assert json.loads(reply)["result"] is not None  # made, but not shown
    assert engine(loaded) == before


def test_every_answer_names_the_step_and_change_it_describes(loaded):
    opened = described(loaded.current_table())
    assert opened["step"] == opened["history"]["steps"][0]["id"]
    run = loaded.run_script("df = df.head(1)", opened["change"])
    preview = run.preview
    committed = json.loads(run.commit()[0])
    assert committed["change"] == opened["change"] + 1
    assert committed["step"] == committed["history"]["steps"][-1]["id"]
    assert preview[1] == 1
    undone = described(loaded.undo_step())
    assert (undone["step"], undone["change"]) == (opened["step"], committed["change"] + 1)
    # A move that goes nowhere is no change.
    assert described(loaded.undo_step())["change"] == undone["change"]


def test_a_failed_open_is_a_step_without_a_table(loaded, tmp_path):
    before = loaded.state.current().frame.copy()
    answer = loaded.open_failed(str(tmp_path / "bad.csv"), "Call Error: ValueError: no")
    status = described(answer)["history"]
    assert [step["failed_open"] for step in status["steps"]] == [False, True]
    assert status["steps"][1]["title"] == "bad.csv"
    assert json.loads(answer[1][0])["error"] == "Call Error: ValueError: no"
    assert loaded.state.current().frame is None
    assert json.loads(loaded.execute_answer("result = len(df)"))["result"]["text"] == "0"
    with pytest.raises(ValueError, match="There is no data to save"):
        loaded.save_current_data(str(tmp_path / "out.csv"))
    loaded.undo_step()
    pd.testing.assert_frame_equal(loaded.state.current().frame, before)
