"""The grid on a whole large table, timed on the real program (build/vellora) from outside it, each
figure beside an anchor measured in the same run. Run by bench/whole_table.sh, which provides the
private X session; see there for how to run it.

For each size (by default 1,000,000 and 10,000,000 rows of 10 columns: integers, floats with
decimals, texts of few and of many distinct values, dates as text, booleans, some empty cells),
each run starts the program afresh and measures, in the page, from the user's press (or the
scroll) to the paint two animation frames after the change that shows the result:

  - choosing the file (the click on Open File) until its first rows are painted, against the
    page's own paint floor: the page rewriting the text of every cell it holds, timed the same way
    right after the load (user_timings' REWRITE_CELLS_AND_RESTORE);
  - the same click until the footer shows the whole table's row count, when search and sort work
    on every row, against pandas.read_csv of the file in a plain python3, timed inside it;
  - one search keystroke over every row (the last character of a code typed over a selected wrong
    one, so that the search is not a narrowing of the one before), until the footer shows the
    matches and their rows are painted with their cells, against the search an expert writes in
    pandas over every column (each column as text, str.contains without case, or-ed together);
  - one sort click on a numeric column (the pointer resting on its header first, as a user's
    does before pressing), until the smallest value heads the painted rows, against
    DataFrame.sort_values(column, kind="stable");
  - the view set to the end of the scroll range (as dragging the scroll bar to its end does) until
    the last row is painted with its cells (not the placeholders shown while a window of rows is
    on its way), beside the same paint floor;
  - the program's VmRSS after the load (settled) over its VmRSS at rest before it, against the
    growth of python3 holding the read_csv result (pandas imported before the first reading).

Unless --cold, the program first opens a three-row file, so that its embedded interpreter and
pandas are started before the reading at rest and the timed load, as pandas is imported in the
anchor before its reading and timing; with --cold the timed load is the session's first Python
work. The anchor runs in its own python3 process each run, taking turns with the program.
Medians are printed; nothing here is asserted.

The tables are written once into a cache folder (--work, by default /tmp/vellora-whole-table) and
reused; a file's row values and the search's match count are kept beside it in a .json."""

import argparse
import json
import multiprocessing
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELLORA_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from memory_at_rest import MIB, memory_of, program_pid, settled  # noqa: E402
from user_timings import (  # noqa: E402
    FOOTER,
    REWRITE_CELLS_AND_RESTORE,
    Session,
    measured,
    table_shown,
)

COLUMNS = ["id", "name", "city", "amount", "count", "ratio", "day", "code", "paid", "note"]
NAMES = ["Anna", "Bo", "Carla", "Dmitri", "Eve", "Frank", "Grace", "Hana", "Ivan", "Jin", "Karl"]
CITIES = ["Berlin", "Boston", "Lagos", "Lima", "Oslo", "Paris", "Quito", "Seoul", "Tokyo", "Wien"]
NOTES = ["", "late", "early", "on time"]
SORTED_COLUMN = "amount"
CHUNK_ROWS = 500_000
DEFAULT_WORK = pathlib.Path("/tmp/vellora-whole-table")

# --- the tables --------------------------------------------------------------------------------


def query_code(rows):
    """The code the search looks for: one of the rows/4 codes, which a few rows hold (the row in the
    middle of the file always)."""
    return int(rows // 4 * 0.6180339)


def code_text(value):
    return f"K{value:07d}"


def _chunk(task):
    """Rows [start, start + count) of a table of `rows` rows, as CSV text (with the header for the
    first chunk), with the count of rows holding the searched code and the smallest amount."""
    import pandas as pd

    start, count, rows = task
    generator = np.random.default_rng(start + 7 * rows)
    amount = generator.integers(-100_000, 10_000_000, count) / 100
    amount[generator.random(count) < 0.01] = np.nan
    codes = generator.integers(0, max(rows // 4, 1), count)
    middle = rows // 2
    if start <= middle < start + count:
        codes[middle - start] = query_code(rows)
    days = np.array(
        [
            f"{year}-{month:02d}-{day:02d}"
            for year in (2023, 2024)
            for month in range(1, 13)
            for day in range(1, 29)
        ],
        dtype=object,
    )
    code_values, code_index = np.unique(codes, return_inverse=True)
    code_texts = np.array([code_text(value) for value in code_values.tolist()], dtype=object)
    frame = pd.DataFrame(
        {
            "id": np.arange(start + 1, start + count + 1),
            "name": np.array(NAMES, dtype=object)[generator.integers(0, len(NAMES), count)],
            "city": np.array(CITIES, dtype=object)[generator.integers(0, len(CITIES), count)],
            "amount": amount,
            "count": generator.integers(0, 5001, count),
            "ratio": np.round(generator.random(count), 6),
            "day": days[generator.integers(0, len(days), count)],
            "code": code_texts[code_index],
            "paid": generator.random(count) < 0.5,
            "note": np.array(NOTES, dtype=object)[generator.integers(0, len(NOTES), count)],
        },
        columns=COLUMNS,
    )
    text = frame.to_csv(index=False, header=start == 0, lineterminator="\n")
    return text, int((codes == query_code(rows)).sum()), float(np.nanmin(amount))


def table_for(rows, work):
    """The CSV of `rows` rows in `work` and what is known of it, written when missing."""
    path = work / f"rows-{rows}.csv"
    about = path.with_suffix(".json")
    if path.exists() and about.exists():
        return path, json.loads(about.read_text())
    work.mkdir(parents=True, exist_ok=True)
    progress(f"writing {path} ({rows:,} rows)")
    began = time.monotonic()
    partial = path.with_suffix(".partial")
    matches, smallest = 0, float("inf")
    tasks = [(start, min(CHUNK_ROWS, rows - start), rows) for start in range(0, rows, CHUNK_ROWS)]
    with multiprocessing.Pool(max(1, min(len(tasks), os.cpu_count() or 1))) as pool, open(
        partial, "w", encoding="utf-8", newline=""
    ) as file:
        for text, found, least in pool.imap(_chunk, tasks):
            file.write(text)
            matches += found
            smallest = min(smallest, least)
    partial.rename(path)
    facts = {
        "rows": rows,
        "query": code_text(query_code(rows)),
        "matches": matches,
        "smallest_amount": smallest,
        "bytes": path.stat().st_size,
    }
    about.write_text(json.dumps(facts))
    progress(f"written in {time.monotonic() - began:.1f} s: {facts['bytes'] / 1e6:.0f} MB")
    return path, facts


def tiny_table(work):
    path = work / "rows-3.csv"
    if not path.exists():
        # Its first id is not the large tables' first id, so their first rows are told apart.
        path.write_text("id,name\n7,a\n8,b\n9,c\n", encoding="utf-8")
    return path


# --- the anchor: python3 with pandas -----------------------------------------------------------

ANCHOR = """
import json, sys, time
import numpy as np
import pandas

def resident():
    with open('/proc/self/status') as file:
        for line in file:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) * 1024

path, query, column = sys.argv[1], sys.argv[2], sys.argv[3]
before = resident()
began = time.perf_counter()
frame = pandas.read_csv(path, sep=',', encoding='utf-8')
read = time.perf_counter() - began
after = resident()

# A search for the text in every cell, as an expert writes it over all columns.
began = time.perf_counter()
found = np.zeros(len(frame), dtype=bool)
for name in frame.columns:
    found |= frame[name].astype(str).str.contains(query, case=False, regex=False).to_numpy()
matches = frame[found]
search = time.perf_counter() - began

began = time.perf_counter()
ordered = frame.sort_values(column, kind='stable')
sort = time.perf_counter() - began

print(json.dumps({'rows': len(frame), 'read': read, 'before': before, 'after': after,
                  'search': search, 'matches': len(matches), 'sort': sort,
                  'smallest': float(ordered[column].iloc[0])}))
"""


def anchor_run(table, facts):
    output = subprocess.run(
        ["/usr/bin/python3", "-c", ANCHOR, str(table), facts["query"], SORTED_COLUMN],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(output)


# --- the program -------------------------------------------------------------------------------

BODY = "document.querySelector('div.flex-1.overflow-auto.bg-slate-50')"

# The rows in the page, each with every cell filled in (a row whose window is on its way shows a
# no-break space in each cell).
ROWS_IN_PAGE = (
    "const rows = Array.from(document.querySelectorAll('tbody tr:not([aria-hidden])'));"
    "const real = rows.length > 0 && rows.every((tr) => tr.cells.length > 1 &&"
    " !Array.from(tr.cells).some((td) => td.textContent === '\\u00a0'));"
)

# The measurement starts here (not at a page event): the scroll position set as a drag of the
# scroll bar to its end sets it.
SCROLL_TO_END = (
    f"window.__userTiming.start = performance.now(); const body = {BODY};"
    " body.scrollTop = body.scrollHeight;"
)
NO_EVENT = "vellora-bench-no-such-event"


def last_row_shown(rows):
    return f"{ROWS_IN_PAGE} return real && rows[rows.length - 1].cells[0].textContent === '{rows}';"


def top_row_shown():
    # The file's first rows are shown under the loading banner, which stays until the whole table
    # is there.
    return f"{ROWS_IN_PAGE} return real && rows[0].cells[0].textContent === '1';"


def matches_shown(facts):
    query = facts["query"].lower()
    return (
        f"{ROWS_IN_PAGE} return {FOOTER} === '{facts['matches']} / {facts['rows']} rows (Filtered)'"
        f" && real && rows.length === {facts['matches']}"
        f" && rows.every((tr) => tr.textContent.toLowerCase().includes('{query}'));"
    )


def smallest_first(facts):
    column = COLUMNS.index(SORTED_COLUMN)
    return (
        f"{ROWS_IN_PAGE} const header = document.querySelectorAll('thead th')[{column}];"
        " const mark = header && header.querySelector('span.text-blue-500');"
        f" return !!mark && mark.textContent === '▲' && real"
        f" && Math.abs(parseFloat(rows[0].cells[{column}].textContent) - ({facts['smallest_amount']!r})) < 1e-9;"
    )


def wait_until(driver, script, what, timeout):
    deadline = time.monotonic() + timeout
    while not driver.execute_script(script):
        if time.monotonic() > deadline:
            footer = driver.execute_script(f"return {FOOTER};")
            raise TimeoutError(f"{what} not seen within {timeout} s (footer: {footer!r})")
        time.sleep(0.05)


def footer_text(session):
    return session.driver.execute_script(f"return {FOOTER};")


def program_run(program, work, table, facts, cold, timeout):
    """One session: every figure of the program (seconds; memory in bytes)."""
    from selenium.webdriver.common.action_chains import ActionChains

    rows = facts["rows"]
    figures = {}
    session = Session(program, work)
    driver = session.driver
    try:
        pid = program_pid(session.app.driver_process.pid, program)
        if not cold:
            small = tiny_table(work)
            session.queue.answer(f"path {small}")
            session.page.grid_button("Open File").click()
            wait_until(driver, table_shown(3, "7"), "the three-row table", timeout)
        figures["rest"] = settled(pid)[0]

        session.queue.answer(f"path {table}")
        button = session.page.grid_button("Open File")
        try:
            figures["first rows in page"], figures["first rows"], figures["whole table"] = measured(
                driver,
                "mousedown",
                top_row_shown(),
                button.click,
                timeout=timeout,
                whole=table_shown(rows, "1"),
            )
        except TimeoutError:
            progress(
                f"  the load did not end as expected; the footer reads {footer_text(session)!r}"
            )
            raise
        figures["loaded"] = settled(pid)[0]

        floors = []
        for _ in range(3):
            floors.append(driver.execute_async_script(REWRITE_CELLS_AND_RESTORE) / 1000)
            time.sleep(0.2)
        figures["floor"] = statistics.median(floors)

        driver.set_script_timeout(timeout)
        _, figures["scroll"] = measured(
            driver,
            NO_EVENT,
            last_row_shown(rows),
            lambda: driver.execute_script(SCROLL_TO_END),
            timeout=timeout,
        )
        driver.execute_script(f"{BODY}.scrollTop = 0;")
        wait_until(driver, top_row_shown(), "the first rows again", timeout)

        # A code that no row holds, its last character then typed over: the keystroke's search is
        # over every row (a search that only lengthens the one before looks in its matches only).
        box = session.page.search_box()
        box.click()
        box.send_keys(facts["query"][:-1] + "x")
        wait_until(
            driver,
            f"return {FOOTER} === '0 / {rows} rows (Filtered)';",
            "the search for a code no row holds",
            timeout,
        )
        driver.execute_script(
            "const box = arguments[0]; box.focus(); box.setSelectionRange(box.value.length - 1, box.value.length);",
            box,
        )
        try:
            _, figures["search"] = measured(
                driver,
                "keydown",
                matches_shown(facts),
                lambda: ActionChains(driver).send_keys(facts["query"][-1]).perform(),
                timeout=timeout,
            )
        except TimeoutError:
            progress(
                f"  the search did not end as expected; the footer reads {footer_text(session)!r}"
            )
            raise
        session.page.clear_search()
        wait_until(driver, f"return {FOOTER} === '{rows} rows';", "every row again", timeout)
        wait_until(driver, top_row_shown(), "the first rows again", timeout)

        # The pointer rests on the header before the press, as a user's does on its way to the
        # click: the header's hover effect is painted before the timed click, not after it.
        header = session.page.header_cell(SORTED_COLUMN)
        ActionChains(driver).move_to_element(header).perform()
        time.sleep(0.5)
        try:
            _, figures["sort"] = measured(
                driver, "mousedown", smallest_first(facts), header.click, timeout=timeout
            )
        except TimeoutError:
            progress(
                f"  the sort did not end as expected; the footer reads {footer_text(session)!r}"
            )
            raise
        figures["after all"] = memory_of(pid)[0]
    finally:
        session.close()
    return figures


# --- the report ---------------------------------------------------------------------------------


def progress(text):
    print(text, file=sys.stderr, flush=True)


def median(values):
    return statistics.median(values) if values else float("nan")


def report(rows, facts, runs, program_runs, anchor_runs, cold):
    def ms(values):
        return median(values) * 1000

    anchor_growth = [(a["after"] - a["before"]) / MIB for a in anchor_runs]
    program_growth = [(p["loaded"] - p["rest"]) / MIB for p in program_runs]
    lines = [
        f"{rows:,} rows x 10 columns ({facts['bytes'] / 1e6:.0f} MB CSV), medians of {runs} runs"
        + (
            ", the load the session's first Python work" if cold else ", interpreter started before"
        ),
        f"  {'':<40} {'program':>10} {'anchor':>10} {'ratio':>8}   anchor",
    ]

    def line(name, program, anchor, unit, what):
        ratio = program / anchor if anchor else float("nan")
        lines.append(
            f"  {name:<40} {program:>8.1f}{unit} {anchor:>8.1f}{unit} {ratio:>7.2f}x   {what}"
        )

    floor = [p["floor"] for p in program_runs]
    line(
        "load: click to first rows painted",
        ms([p["first rows"] for p in program_runs]),
        ms(floor),
        "ms",
        "the page rewriting every cell it holds, to painted",
    )
    line(
        "load: click to whole table (N rows)",
        ms([p["whole table"] for p in program_runs]),
        ms([a["read"] for a in anchor_runs]),
        "ms",
        "pandas.read_csv in python3",
    )
    line(
        "search keystroke over every row",
        ms([p["search"] for p in program_runs]),
        ms([a["search"] for a in anchor_runs]),
        "ms",
        "astype(str).str.contains(case=False) over every column",
    )
    line(
        f"sort click ({SORTED_COLUMN}, ascending)",
        ms([p["sort"] for p in program_runs]),
        ms([a["sort"] for a in anchor_runs]),
        "ms",
        'sort_values(kind="stable")',
    )
    line(
        "scroll to the last row, its cells painted",
        ms([p["scroll"] for p in program_runs]),
        ms(floor),
        "ms",
        "the page rewriting every cell it holds, to painted",
    )
    line(
        "memory: VmRSS growth with the table",
        median(program_growth),
        median(anchor_growth),
        "Mi",
        "python3 VmRSS growth over read_csv (pandas imported)",
    )
    lines.append(
        f"  (VmRSS MiB: program at rest {median([p['rest'] for p in program_runs]) / MIB:.0f}, loaded"
        f" {median([p['loaded'] for p in program_runs]) / MIB:.0f}, after search and sort"
        f" {median([p['after all'] for p in program_runs]) / MIB:.0f}; python3 with pandas"
        f" {median([a['before'] for a in anchor_runs]) / MIB:.0f}, holding the table"
        f" {median([a['after'] for a in anchor_runs]) / MIB:.0f})"
    )
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="runs of each side at each size")
    parser.add_argument(
        "--sizes",
        default="1000000,10000000",
        help="row counts, comma-separated (default 1000000,10000000)",
    )
    parser.add_argument(
        "--work", default=str(DEFAULT_WORK), help="where the tables are written once and kept"
    )
    parser.add_argument(
        "--cold",
        action="store_true",
        help="the timed load is the session's first Python work (interpreter start included)",
    )
    parser.add_argument(
        "--timeout", type=float, default=600, help="seconds to wait for any one result"
    )
    parser.add_argument(
        "--generate-only", action="store_true", help="only write the tables that are missing"
    )
    arguments = parser.parse_args()
    sizes = [int(size.replace("_", "")) for size in arguments.sizes.split(",") if size]
    work = pathlib.Path(arguments.work)
    tables = {rows: table_for(rows, work) for rows in sizes}
    if arguments.generate_only:
        return
    if not os.environ.get("DISPLAY"):
        sys.exit("needs an X display: run bench/whole_table.sh")
    program = str(BUILD / "vellora")
    reports = []
    for rows, (table, facts) in tables.items():
        program_runs, anchor_runs = [], []
        with tempfile.TemporaryDirectory(prefix="vellora-whole-table-") as scratch:
            for run in range(arguments.runs):
                figures = program_run(
                    program,
                    pathlib.Path(scratch) / f"run-{run}",
                    table,
                    facts,
                    arguments.cold,
                    arguments.timeout,
                )
                program_runs.append(figures)
                progress(
                    f"{rows:,} rows, run {run + 1}, program: first rows in the page at"
                    f" {figures['first rows in page'] * 1000:.0f} ms, painted {figures['first rows'] * 1000:.0f} ms"
                    f" (floor {figures['floor'] * 1000:.1f}), whole {figures['whole table'] * 1000:.0f} ms,"
                    f" search {figures['search'] * 1000:.0f} ms, sort {figures['sort'] * 1000:.0f} ms,"
                    f" scroll {figures['scroll'] * 1000:.0f} ms,"
                    f" growth {(figures['loaded'] - figures['rest']) / MIB:.0f} MiB"
                )
                anchor = anchor_run(table, facts)
                anchor_runs.append(anchor)
                if anchor["matches"] != facts["matches"] or anchor["rows"] != rows:
                    progress(
                        f"  pandas reads {anchor['rows']} rows, {anchor['matches']} matches;"
                        f" expected {rows}, {facts['matches']}"
                    )
                progress(
                    f"{rows:,} rows, run {run + 1}, pandas: read_csv {anchor['read'] * 1000:.0f} ms,"
                    f" search {anchor['search'] * 1000:.0f} ms, sort {anchor['sort'] * 1000:.0f} ms,"
                    f" growth {(anchor['after'] - anchor['before']) / MIB:.0f} MiB"
                )
        reports.append(
            report(rows, facts, arguments.runs, program_runs, anchor_runs, arguments.cold)
        )
        print(reports[-1], flush=True)
        print(flush=True)
    load = os.getloadavg()
    print(
        f"Load average at the end: {load[0]:.1f} (1 min), {load[1]:.1f} (5 min) on {os.cpu_count()} CPUs"
    )


if __name__ == "__main__":
    main()
