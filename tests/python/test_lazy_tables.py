"""Tables computed on a real Dask cluster (a scheduler and two workers on loopback): opened there,
viewed through the grid's windows, searched and sorted over every row, changed by code, undone,
exported; each compared with what the same engine gives for the table in memory."""

import json

import numpy as np
import pandas as pd
import pytest

from test_views import _text


@pytest.fixture
def engine(on_cluster):
    from bridge_helper import changes, history, lazy_tables, state, views

    history.reset()
    state.reset()
    views.reset()
    # Small blocks, so a table of a few thousand rows has several partitions.
    saved = lazy_tables.BLOCK_BYTES
    lazy_tables.BLOCK_BYTES = 40_000
    yield on_cluster
    lazy_tables.BLOCK_BYTES = saved
    lazy_tables.set_threshold_bytes(None)


def sample_table(rows=6_000, seed=3):
    rng = np.random.default_rng(seed)
    amount = rng.integers(0, 400, rows) / 4
    amount[rng.random(rows) < 0.05] = np.nan
    return pd.DataFrame(
        {
            "id": np.arange(rows),
            "city": rng.choice(["北京", "Paris", "Lagos", "10", "9.5", "", "lagos"], rows),
            "amount": amount,
            "count": rng.integers(-5, 5, rows),
        }
    )


def open_file(helper, path, place):
    change = helper.open_table(str(path), rows=50, place=place)
    described, _ = change.commit()
    return json.loads(described), change.preview


def all_rows(helper, described):
    """Every row of the current view, as the grid's texts, fetched window by window."""
    change, view = described["change"], described["view"]["view"]
    rows = []
    while True:
        outline, row_count, columns = helper.view_window(change, view, len(rows), 1_000)
        outline = json.loads(outline)
        assert not outline.get("stale")
        if row_count == 0:
            return rows
        rows += [[_text(kind, data[r]) for kind, data in columns] for r in range(row_count)]


def viewed(helper, change, search="", column=-1, ascending=True):
    outline = json.loads(helper.set_view(change, search, column, ascending).commit())
    assert not outline.get("stale")
    return {"change": outline["change"], "view": {"view": outline["view"]}}, outline


def test_a_table_on_the_cluster_reads_as_the_same_table_in_memory(engine, tmp_path):
    path = tmp_path / "sales.csv"
    sample_table().to_csv(path, index=False)
    in_memory, memory_preview = open_file(engine, path, "memory")
    memory_rows = all_rows(engine, in_memory)
    on_cluster, cluster_preview = open_file(engine, path, "cluster")

    assert on_cluster["on_cluster"] and not in_memory["on_cluster"]
    assert json.loads(cluster_preview[0])["total_rows"] == 6_000
    assert cluster_preview[1] == 50
    assert all_rows(engine, on_cluster) == memory_rows
    assert on_cluster["view"]["widths"] == in_memory["view"]["widths"]
    as_json = json.loads(engine.get_current_preview())
    assert as_json["total_rows"] == 6_000 and as_json["rows"] == memory_rows[:200]


@pytest.mark.parametrize(
    "search, column, ascending",
    [
        ("", 1, True),
        ("", 1, False),
        ("", 2, True),
        ("", 2, False),
        ("", 3, False),
        ("agos", -1, True),
        ("1", 2, False),
        ("北", 0, True),
        ("no such text", -1, True),
    ],
)
def test_search_and_sort_on_the_cluster_give_the_rows_in_memory_give(
    engine, tmp_path, search, column, ascending
):
    path = tmp_path / "sales.csv"
    sample_table().to_csv(path, index=False)
    results = []
    for place in ("memory", "cluster"):
        described, _ = open_file(engine, path, place)
        shown, outline = viewed(engine, described["change"], search, column, ascending)
        results.append((outline["view_rows"], all_rows(engine, shown)))
    assert results[0] == results[1]


def test_code_changes_a_lazy_table_and_undo_brings_it_back(engine, tmp_path):
    path = tmp_path / "sales.csv"
    sample_table().to_csv(path, index=False)
    table = pd.read_csv(path)
    described, _ = open_file(engine, path, "cluster")

    change = engine.run_answer("df = df[df['amount'] > 50]", described["change"], 20)
    described, reply = change.commit()
    described = json.loads(described)
    assert described["applied"] and described["on_cluster"]
    expected = int((table["amount"] > 50).sum())
    assert f"{expected} rows" in json.loads(reply)["status"]
    assert json.loads(engine.current_table(20)[1][0])["total_rows"] == expected

    answer = engine.run_answer(
        "result = df.groupby('city')['amount'].sum().compute()", described["change"], 20
    )
    _, reply = answer.commit()
    shown = json.loads(reply)["result"]
    sums = table[table["amount"] > 50].groupby("city")["amount"].sum()
    assert shown["kind"] == "table"
    assert {row[0]: float(row[1]) for row in shown["rows"]} == pytest.approx(sums.to_dict())

    undone = json.loads(engine.undo_step(20)[0])
    assert json.loads(engine.current_table(20)[1][0])["total_rows"] == len(table)
    assert undone["on_cluster"]


def test_an_aggregate_that_leaves_pandas_moves_the_table_into_memory(engine, tmp_path):
    path = tmp_path / "sales.csv"
    table = sample_table()
    table.to_csv(path, index=False)
    described, _ = open_file(engine, path, "cluster")
    code = "df = df.groupby('city', dropna=False)['count'].sum().compute().reset_index()"
    described, _ = engine.run_answer(code, described["change"], 20).commit()
    described = json.loads(described)
    assert described["applied"] and not described["on_cluster"]


@pytest.mark.parametrize(
    "code, refused",
    [
        ("df = df.compute()", True),
        ("x = df[df.amount > 1]\nresult = x.compute()", True),
        ("for row in df.itertuples():\n    pass", True),
        ("result = pd.DataFrame(df.amount)", True),
        ("result = df.amount.sum().compute()", False),
        ("result = df.groupby('city').amount.mean().compute()", False),
        ("result = len(df)", False),
        ("small = df.head(5)\nresult = small", False),
    ],
)
def test_code_that_would_bring_the_whole_table_here_is_refused_before_it_runs(
    engine, tmp_path, code, refused
):
    from bridge_helper import lazy_tables

    path = tmp_path / "sales.csv"
    sample_table().to_csv(path, index=False)
    described, _ = open_file(engine, path, "cluster")
    lazy_tables.set_threshold_bytes(10_000)
    if refused:
        with pytest.raises(ValueError, match="would bring the whole table"):
            engine.run_answer(code, described["change"], 20)
    else:
        engine.run_answer(code, described["change"], 20).commit()
    # Below the threshold the same code may run.
    lazy_tables.set_threshold_bytes(10**12)
    engine.run_answer(code, described["change"], 20)


@pytest.mark.parametrize("extension", [".csv", ".xlsx"])
def test_an_export_of_a_lazy_table_holds_every_row_as_shown(engine, tmp_path, extension):
    path = tmp_path / "sales.csv"
    table = sample_table()
    table.to_csv(path, index=False)
    open_file(engine, path, "cluster")
    target = tmp_path / ("out" + extension)
    assert engine.save_current_data(str(target)) == f"Saved 6000 rows to out{extension}"
    if extension == ".csv":
        written = pd.read_csv(target, keep_default_na=False, dtype=str)
    else:
        written = pd.read_excel(target, keep_default_na=False, dtype=str)
    expected = pd.read_csv(path, keep_default_na=False, dtype=str)
    assert list(written["id"]) == list(expected["id"])
    assert list(written["city"]) == list(expected["city"])
    assert [float(v) if v else None for v in written["amount"]] == [
        float(v) if v else None for v in expected["amount"]
    ]


def test_a_file_larger_than_the_threshold_opens_on_the_cluster(engine, tmp_path):
    from bridge_helper import lazy_tables

    path = tmp_path / "sales.csv"
    sample_table().to_csv(path, index=False)
    lazy_tables.set_threshold_bytes(path.stat().st_size - 1)
    assert open_file(engine, path, "auto")[0]["on_cluster"]
    lazy_tables.set_threshold_bytes(path.stat().st_size)
    assert not open_file(engine, path, "auto")[0]["on_cluster"]


def test_a_cancelled_open_on_the_cluster_leaves_the_table_before(engine, tmp_path):
    path = tmp_path / "sales.csv"
    sample_table().to_csv(path, index=False)
    before, _ = open_file(engine, path, "memory")

    def cancel(done, total, unit):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        engine.open_table(str(path), rows=50, place="cluster", report=cancel)
    after = json.loads(engine.current_table(20)[0])
    assert after["change"] == before["change"] and not after["on_cluster"]


def test_the_cluster_says_whether_it_answers_and_how_many_workers_it_has(engine, dask_cluster):
    from bridge_helper import cluster

    status = json.loads(cluster.cluster_status(dask_cluster.address))
    assert status["answers"] and status["workers"] == 2
    unreachable = json.loads(cluster.cluster_status("tcp://127.0.0.1:9"))
    assert not unreachable["answers"]
    assert "does not answer" in unreachable["error"]
    with pytest.raises(cluster.ClusterError, match="not a cluster address"):
        cluster.use_cluster("127.0.0.1:8786")
    # In Chinese once the interface speaks it; the address in use stays.
    assert "不是集群地址" in cluster.configure_cluster("127.0.0.1:8786", False, "zh")
    assert "没有响应" in json.loads(cluster.cluster_status("tcp://127.0.0.1:9"))["error"]
    assert cluster.configure_cluster(dask_cluster.address, False, "en") == ""


def test_a_worker_killed_during_a_group_by_gives_the_right_answer_or_a_clear_error(
    engine, tmp_path, dask_cluster
):
    import os
    import signal
    import threading
    import time

    path = tmp_path / "sales.csv"
    sample_table(rows=20_000).to_csv(path, index=False)
    table = pd.read_csv(path)
    described, _ = open_file(engine, path, "cluster")
    # Each partition takes a while, so the kill lands while the group-by is under way.
    code = (
        "import time\n"
        "slow = df.map_partitions(lambda part: (time.sleep(0.3), part)[1], meta=df._meta)\n"
        "result = slow.groupby('city')['count'].sum().compute()\n"
    )
    victim = dask_cluster.workers[0]
    killer = threading.Timer(1.0, lambda: os.kill(victim.pid, signal.SIGKILL))
    killer.start()
    try:
        _, reply = engine.run_answer(code, described["change"], 20).commit()
        shown = {
            row[0]: int(row[1].replace(",", "")) for row in json.loads(reply)["result"]["rows"]
        }
        assert shown == table.groupby("city")["count"].sum().to_dict()
    except Exception as error:  # a clear error is also acceptable; a wrong answer is not
        assert "worker" in str(error).lower(), error
    finally:
        killer.join()
        victim.wait()
        dask_cluster.workers.remove(victim)
        dask_cluster.add_worker()
        dask_cluster.wait_for_workers(2)
    assert json.loads(engine.current_table(20)[0])["change"] == described["change"]


def test_a_stopped_scheduler_gives_a_clear_error_and_the_table_stays(helper, tmp_path):
    from bridge_helper import cluster, history, lazy_tables, state, views
    from dask_cluster import DaskCluster

    history.reset()
    state.reset()
    views.reset()
    own = DaskCluster(str(tmp_path)).start()
    try:
        cluster.use_cluster(own.address)
        lazy_tables.BLOCK_BYTES = 40_000
        path = tmp_path / "sales.csv"
        sample_table().to_csv(path, index=False)
        described, _ = open_file(helper, path, "cluster")
        own.stop()
        with pytest.raises(cluster.ClusterError, match="Dask cluster"):
            helper.set_view(described["change"], "", 2, True)
        with pytest.raises(cluster.ClusterError, match="Dask cluster"):
            helper.run_answer("result = df.amount.sum().compute()", described["change"], 20)
        after = json.loads(helper.current_table(20)[0])
        assert after["change"] == described["change"] and after["on_cluster"]
    finally:
        own.stop()
        cluster.use_cluster(None)
        lazy_tables.BLOCK_BYTES = 32 * 1024**2


@pytest.mark.parametrize("on_named_cluster", [True, False])
def test_the_steps_script_replays_a_lazy_table_with_dask(
    engine, tmp_path, dask_cluster, on_named_cluster
):
    import subprocess
    import sys

    path = tmp_path / "sales.csv"
    sample_table().to_csv(path, index=False)
    described, _ = open_file(engine, path, "cluster")
    for code in (
        "df = df[dd.to_numeric(df['amount'], errors='coerce') > 20]",
        "df = df.assign(double=df['count'] * 2)",
    ):
        described = json.loads(engine.run_answer(code, described["change"], 20).commit()[0])
        assert described["applied"], code
    exported = tmp_path / "grid.csv"
    engine.save_current_data(str(exported))
    script = tmp_path / "steps.py"
    assert json.loads(engine.save_steps_script(str(script)))["saved"]
    text = script.read_text(encoding="utf-8")
    assert "dd.read_csv(source" in text and "--cluster" in text
    replayed = tmp_path / "replayed.csv"
    cluster = ["--cluster", dask_cluster.address] if on_named_cluster else []
    done = subprocess.run(
        [sys.executable, str(script), *cluster, str(path), str(replayed)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    assert replayed.read_bytes() == exported.read_bytes()
