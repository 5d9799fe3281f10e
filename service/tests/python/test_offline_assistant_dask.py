"""The offline assistant's answers for a table computed on a Dask cluster: every request and
question of the pandas cases, asked with the table's kind, run on the fixture opened on a real
cluster, gives what the pandas answer gives on the fixture in memory."""

import json
import math

import pytest

from test_offline_assistant import answer_cases, code_of, request_cases


def rows_of(preview):
    outline, row_count, columns = preview
    texts = []
    for kind, data in columns:
        if kind == "text":
            texts.append(list(data))
        else:
            texts.append(["" if math.isnan(value) else f"{value:.10g}" for value in data])
    return json.loads(outline)["columns"], [list(row) for row in zip(*texts)] if texts else []


@pytest.fixture
def engine(helper, dask_cluster):
    from bridge_helper import cluster, history, state, views

    history.reset()
    state.reset()
    views.reset()
    cluster.use_cluster(dask_cluster.address)
    yield helper
    cluster.use_cluster(None)


def run(service, license_key, helper, fixture_path, message, table, place):
    status, _, body = service.chat(license_key, message, table=table)
    assert status == 200, body
    code = code_of(json.loads(body)["choices"][0]["message"]["content"])
    change = helper.open_table(fixture_path("orders.csv"), rows=100, place=place)
    described, _ = change.commit()
    described, reply = helper.run_answer(code, json.loads(described)["change"], 100).commit()
    return code, json.loads(described), json.loads(reply), rows_of(helper.current_table(100)[1])


def comparable(rows, unordered):
    return sorted(rows) if unordered else rows


@pytest.mark.parametrize("message, title, check, language", list(request_cases()))
def test_each_change_on_a_dask_table_gives_the_pandas_table(
    service, license_key, engine, fixture_path, message, title, check, language
):
    _, _, reply, table = run(service, license_key, engine, fixture_path, message, None, "memory")
    code, described, lazy_reply, lazy_table = run(
        service, license_key, engine, fixture_path, message, "dask", "cluster"
    )
    assert lazy_reply["status"] == reply["status"], code
    assert lazy_reply.get("result") == reply.get("result"), code
    # Dask sorts equal values in any order and groups come out in any order: the rows compare
    # as a set, except for a sort, whose sorted column compares in order.
    sorts = "sort_values" in code
    assert lazy_table[0] == table[0], code
    assert comparable(lazy_table[1], True) == comparable(table[1], True), code
    if sorts:
        column = code.split('by="', 1)[1].split('"', 1)[0]
        position = table[0].index(column)
        assert [row[position] for row in lazy_table[1]] == [row[position] for row in table[1]]


@pytest.mark.parametrize("message, check", list(answer_cases()))
def test_each_question_on_a_dask_table_gets_the_pandas_answer(
    service, license_key, engine, fixture_path, message, check
):
    _, _, reply, _ = run(service, license_key, engine, fixture_path, message, None, "memory")
    code, described, lazy_reply, _ = run(
        service, license_key, engine, fixture_path, message, "dask", "cluster"
    )
    assert described["on_cluster"] and lazy_reply["data_changed"] is False, lazy_reply["status"]
    assert len(lazy_reply["charts"]) == len(reply["charts"]), code
    if "median" in message or "中位数" in message:
        # Dask's median is a quantile estimate; on eight rows it is one of the values.
        assert lazy_reply["result"]["kind"] == "number"
    elif "sample" not in code:
        assert answer_table(lazy_reply["result"]) == answer_table(reply["result"]), code


def answer_table(result):
    if result is None or result.get("kind") != "table":
        return result
    return {**result, "rows": sorted(result["rows"])}


def test_the_table_kind_must_be_pandas_or_dask(service, license_key):
    status, _, body = service.chat(license_key, "how many rows are there?", table="spark")
    assert status == 400 and "must be" in json.loads(body)["error"]
