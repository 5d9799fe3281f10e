"""The memory of the real program (build/vellora), at rest and holding a large table, beside a plain
python3 that imports pandas and holds the same table. Run by bench/memory_at_rest.sh, which
provides the private X session; see there for how to run it.

Each run starts the program under WebKitWebDriver, waits until its page is painted and the process
has settled, and reads VmRSS and VmHWM of the program process (not the WebKit processes it starts)
from /proc; then it chooses a 1,000,000 x 10 CSV with Open File, waits until the table is shown and
the process has settled again, and reads both once more. The anchor is a python3 that does
`import pandas` (read), then `pandas.read_csv` of the same file with the delimiter and encoding the
program finds (read again), still holding the table. Program and anchor take turns; medians are
printed, with each run's figures."""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELLORA_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from user_timings import Session, measured, table_shown, write_table  # noqa: E402

ROWS = 1_000_000
MIB = 1024 * 1024
# VmRSS is taken once it has moved less than this over SETTLE_SECONDS: freed memory goes back and
# background work (the page's layout, the interpreter's first import) ends before the reading.
SETTLE_BYTES = MIB
SETTLE_SECONDS = 1.0

ANCHOR = """
import sys
def status():
    fields = {}
    with open('/proc/self/status') as file:
        for line in file:
            name, _, value = line.partition(':')
            if name in ('VmRSS', 'VmHWM'):
                fields[name] = int(value.split()[0]) * 1024
    return fields['VmRSS'], fields['VmHWM']
import pandas
at_rest = status()
frame = pandas.read_csv(sys.argv[1], sep=',', encoding='utf-8')
assert len(frame) == int(sys.argv[2])
print(*at_rest, *status())
"""


def memory_of(pid):
    """(VmRSS, VmHWM) of a process, in bytes."""
    fields = {}
    with open(f"/proc/{pid}/status") as file:
        for line in file:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                fields[name] = int(value.split()[0]) * 1024
    return fields["VmRSS"], fields["VmHWM"]


def program_pid(driver_pid, program):
    """The program process WebKitWebDriver started (its WebKit helpers are other executables)."""
    wanted = os.path.realpath(program)
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            exe = os.readlink(entry / "exe")
            parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        if exe == wanted and parent == driver_pid:
            return int(entry.name)
    raise RuntimeError("the program process was not found")


# Where a process's resident memory lies, by what maps it: each file by name, the heap, and the
# anonymous rest (malloc arenas, GPU and image buffers, the JavaScript-free UI side's data).
def resident_by_mapping(pid):
    totals = {}
    name = None
    with open(f"/proc/{pid}/smaps") as file:
        for line in file:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                parts = line.split()
                name = parts[5] if len(parts) > 5 else "[anonymous]"
                if name.startswith("/memfd:"):
                    name = "[memfd]"
            elif first == "Rss:":
                totals[name] = totals.get(name, 0) + int(line.split()[1]) * 1024
    return totals


def print_account(label, totals, top=25):
    print(f"\n{label}: resident memory by mapping, MiB (total {mib(sum(totals.values()))})")
    for name, size in sorted(totals.items(), key=lambda item: -item[1])[:top]:
        print(f"  {mib(size)}  {name}")


def settled(pid, timeout=30.0):
    deadline = time.monotonic() + timeout
    last = memory_of(pid)
    while time.monotonic() < deadline:
        time.sleep(SETTLE_SECONDS)
        now = memory_of(pid)
        if abs(now[0] - last[0]) < SETTLE_BYTES:
            return now
        last = now
    return last


def program_run(program, work, table, account=False):
    session = Session(program, work)
    try:
        pid = program_pid(session.app.driver_process.pid, program)
        at_rest = settled(pid)
        if account:
            print_account(f"{program} at rest", resident_by_mapping(pid))
        session.queue.answer(f"path {table}")
        button = session.page.grid_button("Open File")
        # The table written with seed 1 numbers its rows from 1,000,001.
        condition = table_shown_partial(ROWS, "1000001")
        measured(session.driver, "mousedown", condition, button.click, timeout=120)
        loaded = settled(pid)
        if account:
            print_account(f"{program} holding the table", resident_by_mapping(pid))
        return at_rest + loaded
    finally:
        session.close()


def table_shown_partial(total, first_id):
    # The footer names the whole table's rows when the preview holds only the first ones.
    shown = table_shown(0, first_id)
    return shown.replace("=== '0 rows'", f".includes('{total} rows')")


def anchor_run(table):
    output = subprocess.run(
        ["/usr/bin/python3", "-c", ANCHOR, str(table), str(ROWS)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return tuple(int(value) for value in output.split())


def mib(value):
    return f"{value / MIB:7.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument(
        "--program", action="append", help="programs to compare (default build/vellora)"
    )
    parser.add_argument("--table", help="the CSV to load (written once when missing)")
    parser.add_argument(
        "--account", action="store_true", help="also list each run's resident memory by mapping"
    )
    arguments = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("needs an X display: run bench/memory_at_rest.sh")
    programs = arguments.program or [str(BUILD / "vellora")]
    with tempfile.TemporaryDirectory(prefix="vellora-memory-") as scratch:
        scratch = pathlib.Path(scratch)
        table = pathlib.Path(arguments.table) if arguments.table else scratch / "table.csv"
        if not table.exists():
            write_table(table, ROWS, 1)
        results = {program: [] for program in programs}
        anchors = []
        for run in range(arguments.runs):
            for index, program in enumerate(programs):
                figures = program_run(
                    program, scratch / f"run-{run}-{index}", table, arguments.account
                )
                results[program].append(figures)
                print(f"run {run + 1} {program}: " + " ".join(mib(v) for v in figures), flush=True)
            anchors.append(anchor_run(table))
            print(
                f"run {run + 1} pandas alone: " + " ".join(mib(v) for v in anchors[-1]), flush=True
            )

        def medians(samples):
            return [statistics.median(sample[i] for sample in samples) for i in range(4)]

        anchor = medians(anchors)
        print(
            f"\nMiB, medians of {arguments.runs}   rest VmRSS   rest VmHWM   loaded VmRSS   loaded VmHWM   ratio (RSS, HWM)"
        )
        print(
            f"  pandas alone            {mib(anchor[0])}      {mib(anchor[1])}        {mib(anchor[2])}        {mib(anchor[3])}"
        )
        for program, samples in results.items():
            m = medians(samples)
            print(
                f"  {program}\n                          {mib(m[0])}      {mib(m[1])}        {mib(m[2])}        {mib(m[3])}"
                f"        {m[2] / anchor[2]:.2f}  {m[3] / anchor[3]:.2f}"
            )


if __name__ == "__main__":
    main()
