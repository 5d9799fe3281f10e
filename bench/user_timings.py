"""What a user waits for in the real program, timed from outside it. Run by bench/user_timings.sh,
which provides the private X session; see there for how to run it.

  first-render   one start of the program as a user starts it (no automation): the time until the
                 window shows and until the page is rendered on the screen (the Open File and Run
                 buttons' blue is there). Prints both, in seconds. hyperfine times this command.
  start          only the start comparison below (program, bare page, bare page with emoji, taking
                 turns), each start and the load average listed, for a quick look at start-up.
  sort           only sort clicks on a 100,000-row table against the page's own rewrite of every
                 cell, with where a click's time goes: the press until the click, the click until
                 each batch from the program reaches the page, applying each batch, and the frames
                 until the change is painted; the batches' sizes and operations. With
                 --compare-build DIR (repeatable), the program in DIR takes turns with this one,
                 each in its own session, so that all meet the same load on the machine.
  load           only the 100,000-row loads of `all` (first rows painted, whole table painted);
                 with --compare-build DIR, the program in DIR takes turns with this one.
  all            everything, repeated, with medians:
                 - start to window shown and to first render (as above), and the first render of a
                   bare WebKitGTK page with a similar block (build/bare_page), taking turns;
                 - choosing a 100,000-row CSV until its first rows are shown, and until the whole
                   table is (its row count in the footer), as the first Python work of the session
                   (interpreter start included) and as a later load, then the same size of table
                   saved as .xlsx;
                 - one search keystroke that narrows the table and one that restores it, and one
                   sort click, on a 500-row table and on a 100,000-row one (the whole table is the
                   preview; the page holds only the rows in view); beside them, the page rewriting
                   the text of every cell itself, or changing the table's height as a narrowing
                   search does, timed the same way: the paint of such a change in this harness,
                   which no keystroke or click can beat;
                 - frame times while the 100,000-row table scrolls, and how many frames showed the
                   middle of the view without a row; then the same scroll over a frozen copy of the
                   page (its rows never change): the frame rate of the page itself in this
                   harness, which no grid can beat (under Xvfb WebKit composites through software
                   GL, so this floor is far below a desktop's).

Page timings are taken inside the page: from the user's press (mousedown or keydown, captured
before the program sees the event) until the DOM shows the result and until the frame after it is
painted (two animation frames later). Scrolling is timed with requestAnimationFrame timestamps.
Dialogs are answered from the automation answer queue, so "choosing" a file is the click on Open
File."""

import argparse
import csv
import json
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import ImageGrab

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELLORA_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

# The buttons' blue (bg-blue-600) as the screen shows it, and how many such pixels mean "rendered":
# the Open File button and the two Run buttons hold about 7,000.
BUTTON_BLUE = np.array([21, 93, 252])
RENDERED_BLUE_PIXELS = 3000

CITIES = ["Berlin", "Boston", "Lagos", "Lima", "Oslo", "Paris", "Quito", "Seoul", "Tokyo", "Wien"]
NAMES = [
    "Anna",
    "Bo",
    "Carla",
    "Dmitri",
    "Eve",
    "Frank",
    "Grace",
    "Hana",
    "Ivan",
    "Jin",
    "Karl",
    "Lena",
]
COLUMNS = ["id", "name", "city", "amount", "count", "ratio", "day", "code", "flag", "note"]
# Only the city Quito holds a "q": this keystroke keeps about a tenth of the rows.
NARROWING_KEY = "q"


# --- start to first render -------------------------------------------------------------------------


def grab():
    return np.asarray(ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).convert("RGB"), dtype=np.int16)


def blue_pixels(screen):
    return int((np.abs(screen - BUTTON_BLUE).max(axis=2) <= 8).sum())


def screen_is_empty(screen):
    # Xvfb's root window under openbox is black; any window on it is not.
    return int(screen.max()) == 0


def first_render_once(program=None, arguments=()):
    """(window shown, page rendered) in seconds after the program (by default Vellora) is started."""
    deadline = time.monotonic() + 30
    while not screen_is_empty(grab()):
        if time.monotonic() > deadline:
            raise RuntimeError("another window is still on the screen")
        time.sleep(0.05)
    home = pathlib.Path(tempfile.mkdtemp(prefix="vellora-bench-home."))
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
    env.pop("VELLORA_AUTOMATION", None)
    window_shown = None
    start = time.monotonic()
    program = subprocess.Popen(
        [str(program or BUILD / "vellora"), *arguments],
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    try:
        while True:
            screen = grab()
            now = time.monotonic() - start
            if window_shown is None and not screen_is_empty(screen):
                window_shown = now
            if blue_pixels(screen) >= RENDERED_BLUE_PIXELS:
                return window_shown, now
            if now > 30:
                raise RuntimeError("the page was not rendered within 30 s")
            if program.poll() is not None:
                raise RuntimeError(f"the program ended with status {program.returncode}")
    finally:
        program.terminate()
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        shutil.rmtree(home, ignore_errors=True)


# --- page timings ----------------------------------------------------------------------------------

# Arms a measurement: the first `event` (captured before the program's own listener sees it) starts
# it; the first DOM change after which `condition` holds ends it, and the frame after that is
# painted two animation frames later.
ARM = """
const [eventType, conditionSource, wholeSource] = arguments;
const condition = new Function(conditionSource);
const whole = wholeSource ? new Function(wholeSource) : null;
const measure = window.__userTiming = {start: null, shown: null, painted: null, whole: null, wholePainted: null};
document.addEventListener(eventType, () => { if (measure.start === null) measure.start = performance.now(); },
                          {capture: true, once: true});
const observer = new MutationObserver(() => {
  if (measure.start === null) return;
  if (measure.shown === null && condition()) {
    measure.shown = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => { measure.painted = performance.now(); }));
  }
  if (whole && measure.shown !== null && measure.whole === null && whole()) {
    measure.whole = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => { measure.wholePainted = performance.now(); }));
  }
  if (measure.shown !== null && (!whole || measure.whole !== null)) observer.disconnect();
});
observer.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
"""

FOOTER = "document.querySelector('div.flex-1.h-full.border-r > div').lastElementChild.firstElementChild.textContent"
NO_BANNER = "!document.querySelector('div.bg-red-50')"
# A file's first rows are shown under the loading banner, which stays until the whole table is
# there; any other banner (a failure) means the rows are not the file's.
LOADING_OR_NO_BANNER = (
    "(() => { const banner = document.querySelector('div.bg-red-50');"
    " return !banner || banner.textContent.endsWith('Loading...'); })()"
)


def first_rows_shown(first_id):
    return (
        f"return {LOADING_OR_NO_BANNER} && "
        f"document.querySelector('tbody tr td') && document.querySelector('tbody tr td').textContent === '{first_id}';"
    )


def table_shown(rows, first_id):
    return (
        f"return {NO_BANNER} && {FOOTER} === '{rows} rows' && "
        f"document.querySelector('tbody tr td') && document.querySelector('tbody tr td').textContent === '{first_id}';"
    )


def measured(driver, event, condition, action, timeout=120, whole=None):
    """(shown, painted) in seconds after the user's press, for `action`; with `whole`, a condition
    met later (the rest of a table arrived), a third figure: when that was painted."""
    driver.execute_script(ARM, event, condition, whole)
    action()
    deadline = time.monotonic() + timeout
    while True:
        result = driver.execute_script("return window.__userTiming")
        if result["painted"] is not None and (whole is None or result["wholePainted"] is not None):
            times = [result["shown"], result["painted"]]
            if whole is not None:
                times.append(result["wholePainted"])
            return tuple((time - result["start"]) / 1000 for time in times)
        if time.monotonic() > deadline:
            raise TimeoutError(f"no result within {timeout} s: {result}")
        time.sleep(0.02)


def write_table(path, rows, seed):
    generator = random.Random(seed)
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file)
        writer.writerow(COLUMNS)
        for number in range(rows):
            writer.writerow(
                [
                    seed * 1_000_000 + number + 1,
                    generator.choice(NAMES),
                    CITIES[number % len(CITIES)],
                    round(generator.uniform(-1000, 100000), 2),
                    generator.randint(0, 5000),
                    round(generator.random(), 6),
                    f"2024-{generator.randint(1, 12):02d}-{generator.randint(1, 28):02d}",
                    f"C{generator.randint(0, 99999):05d}",
                    generator.choice(["yes", "no"]),
                    generator.choice(["", "late", "early", "on time"]),
                ]
            )
    return path


def write_workbook(path, rows, seed):
    """The table `write_table` makes, saved as .xlsx (texts in the shared-string table, as Excel saves)."""
    import xlsxwriter

    text = write_table(path.with_suffix(".csv"), rows, seed)
    book = xlsxwriter.Workbook(
        str(path),
        {"strings_to_numbers": False, "strings_to_formulas": False, "strings_to_urls": False},
    )
    sheet = book.add_worksheet()
    numeric = {"id", "amount", "count", "ratio"}
    with open(text, newline="", encoding="utf-8") as file:
        for number, row in enumerate(csv.reader(file)):
            if number == 0:
                sheet.write_row(0, 0, row)
                continue
            sheet.write_row(
                number,
                0,
                [float(value) if name in numeric else value for name, value in zip(COLUMNS, row)],
            )
    book.close()
    text.unlink()
    return path


# Scrolls the grid's body by `step` pixels every animation frame for `frames` frames (down, then
# back up from the bottom), recording each frame's timestamp and whether a data row covered the
# middle of the view when the frame began.
SCROLL = """
const [step, frames, rowsOnly] = arguments;
const done = arguments[arguments.length - 1];
const body = document.querySelector('div.flex-1.overflow-auto.bg-slate-50');
const times = [];
let blank = 0;
let direction = 1;
function rowAtMiddle() {
  const view = body.getBoundingClientRect();
  const y = view.top + view.height / 2;
  for (const tr of body.querySelectorAll('tbody tr:not([aria-hidden])')) {
    const box = tr.getBoundingClientRect();
    if (box.top <= y && box.bottom >= y) return true;
  }
  return false;
}
function frame(time) {
  times.push(time);
  if (times.length > 1 && !rowAtMiddle()) blank += 1;
  if (times.length > frames) { done({times: times, blank: blank}); return; }
  // Over a frozen page the scroll stays where rows are.
  const rows = body.querySelectorAll('tbody tr:not([aria-hidden])');
  const bottom = rowsOnly && rows.length
      ? rows[rows.length - 1].getBoundingClientRect().bottom - body.getBoundingClientRect().top + body.scrollTop
      : body.scrollHeight;
  if (body.scrollTop + body.clientHeight >= Math.min(bottom, body.scrollHeight) - step) direction = -1;
  if (body.scrollTop <= 0) direction = 1;
  body.scrollTop += direction * step;
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
"""


# The page itself rewrites the text of every cell in it (no program involved) and times the change
# until painted: what any change to the table costs this harness's paint.
REWRITE_CELLS = """
const done = arguments[arguments.length - 1];
const start = performance.now();
for (const td of document.querySelectorAll('tbody td')) td.textContent = td.textContent.split('').reverse().join('');
requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
"""


# The same, then the cells' own text nodes put back (untimed), so that the program's later changes
# to them still show: for timings that take turns with the program's own changes.
REWRITE_CELLS_AND_RESTORE = """
const done = arguments[arguments.length - 1];
const cells = Array.from(document.querySelectorAll('tbody td'));
const kept = cells.map((td) => Array.from(td.childNodes));
const start = performance.now();
for (const td of cells) td.textContent = td.textContent.split('').reverse().join('');
requestAnimationFrame(() => requestAnimationFrame(() => {
  const time = performance.now() - start;
  cells.forEach((td, i) => td.replaceChildren(...kept[i]));
  requestAnimationFrame(() => requestAnimationFrame(() => done(time)));
}));
"""

# The page itself makes the table 100 rows taller or shorter (the spacer below the rows grows or
# shrinks), as a search that narrows or restores the table does, and times it until painted.
CHANGE_SCROLL_HEIGHT = """
const done = arguments[arguments.length - 1];
const start = performance.now();
const spacer = Array.from(document.querySelectorAll('tbody tr[aria-hidden] td')).pop();
const height = parseInt(spacer.style.height) || 0;
spacer.style.height = (height >= 4500 ? height - 4500 : height + 4500) + 'px';
requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
"""


# Puts a copy of the grid's body in its place: the same rows and styles, no longer updated.
FREEZE = """
const body = document.querySelector('div.flex-1.overflow-auto.bg-slate-50');
body.parentNode.replaceChild(body.cloneNode(true), body);
"""


def scroll_timings(session, step, frames, rows_only=False):
    """Frame intervals (seconds) while scrolling by `step` px a frame, and the count of blank frames;
    with `rows_only`, back and forth over the rows in the page only."""
    session.driver.set_script_timeout(120)
    result = session.driver.execute_async_script(SCROLL, step, frames, rows_only)
    times = result["times"]
    return [(b - a) / 1000 for a, b in zip(times, times[1:])], result["blank"]


class Session:
    """The program under WebKitWebDriver with the automation answer queue."""

    def __init__(self, program, work):
        import vellora_app
        from vellora_page import DialogQueue, Page

        vellora_app.PROGRAM = program
        work.mkdir(parents=True, exist_ok=True)
        self.queue = DialogQueue(work / "dialog-answers")
        self.app = vellora_app.VelloraApp(work / "home", extra_env=self.queue.env())
        self.page = Page(self.app)
        self.driver = self.app.driver

    def open_file(self, path, rows, first_id, first_rows_apart=False):
        """(shown, painted) of the whole table; with `first_rows_apart`, (shown, painted) of its
        first rows and the painting of the whole table (its row count in the footer)."""
        self.queue.answer(f"path {path}")
        button = self.page.grid_button("Open File")
        if first_rows_apart:
            return measured(
                self.driver,
                "mousedown",
                first_rows_shown(first_id),
                button.click,
                whole=table_shown(rows, first_id),
            )
        return measured(self.driver, "mousedown", table_shown(rows, first_id), button.click)

    def close(self):
        self.app.close()


def median(values):
    return statistics.median(values) if values else float("nan")


def grid_timings(program, work, table, rows, repeats, scroll_frames=0):
    """Search keystrokes and sort clicks on a table of `rows` rows; frame times while scrolling."""
    session = Session(program, work)
    results = {
        "narrowing keystroke": [],
        "restoring keystroke": [],
        "sort click": [],
        "every cell rewritten by the page (the floor)": [],
        "scroll height changed by the page (floor)": [],
    }
    scrolling = {}
    try:
        session.open_file(table, rows, "1")
        if scroll_frames:
            # A wheel's steady scroll (about 3 rows a frame) and a flung one (about 40 rows a frame).
            for name, step in (("wheel", 135), ("fling", 1800)):
                scrolling[name] = scroll_timings(session, step, scroll_frames)
            session.driver.execute_script(
                "document.querySelector('div.flex-1.overflow-auto.bg-slate-50').scrollTop = 0;"
            )
        box = session.page.search_box()
        box.click()
        from selenium.webdriver.common.keys import Keys

        for _ in range(repeats):
            results["narrowing keystroke"].append(
                measured(
                    session.driver,
                    "keydown",
                    f"return {FOOTER}.endsWith('rows (Filtered)');",
                    lambda: box.send_keys(NARROWING_KEY),
                )
            )
            results["restoring keystroke"].append(
                measured(
                    session.driver,
                    "keydown",
                    f"return {FOOTER} === '{rows} rows';",
                    lambda: box.send_keys(Keys.BACKSPACE),
                )
            )
        header = session.page.header_cell("amount")
        # A sort is shown when the indicator has turned and the first row holds the smallest
        # (largest) amount: on a large table the rows arrive after the indicator.
        with open(table, newline="", encoding="utf-8") as file:
            amounts = [float(row[COLUMNS.index("amount")]) for row in list(csv.reader(file))[1:]]
        for click in range(2 * repeats):
            arrow = "▲" if click % 2 == 0 else "▼"
            first = "{:.15g}".format(min(amounts) if click % 2 == 0 else max(amounts))
            results["sort click"].append(
                measured(
                    session.driver,
                    "mousedown",
                    f"const mark = document.querySelector('thead span.text-blue-500'); "
                    f"const cell = document.querySelector('tbody tr:not([aria-hidden]) td:nth-child(4)'); "
                    f"return !!mark && mark.textContent === '{arrow}' && !!cell && cell.textContent === '{first}';",
                    header.click,
                )
            )
        for _ in range(repeats):
            results["every cell rewritten by the page (the floor)"].append(
                (0.0, session.driver.execute_async_script(REWRITE_CELLS) / 1000)
            )
            time.sleep(0.2)
            results["scroll height changed by the page (floor)"].append(
                (0.0, session.driver.execute_async_script(CHANGE_SCROLL_HEIGHT) / 1000)
            )
            time.sleep(0.2)
        if scroll_frames:
            session.driver.execute_script(
                "document.querySelector('div.flex-1.overflow-auto.bg-slate-50').scrollTop = 0;"
            )
            time.sleep(1)  # the rows for the top arrive
            session.driver.execute_script(FREEZE)
            scrolling["wheel, frozen page (the floor)"] = scroll_timings(
                session, 135, scroll_frames, True
            )
    finally:
        session.close()
    return results, scrolling


# Wraps the page runtime's entry point, so that every batch the program sends is kept with the
# moment its application began and ended; and notes the moment of the click after the press.
TIME_BATCHES = """
const runtime = window.__velloraRuntime;
if (!runtime.__timed) {
  const receive = runtime.receive;
  runtime.receive = function (batch) {
    const start = performance.now();
    const result = receive.call(this, batch);
    window.__batches.push({start: start, end: performance.now(), batch: batch});
    return result;
  };
  runtime.__timed = true;
}
window.__batches = [];
window.__clickAt = null;
document.addEventListener('click', () => { if (window.__clickAt === null) window.__clickAt = performance.now(); },
                          {capture: true, once: true});
"""

# What the last measurement saw: each batch that arrived after the press, with when the program
# began the work behind it and sent it, its size in bytes (as JSON) and its operations by kind.
READ_STAGES = """
const measure = window.__userTiming;
return {
  start: measure.start, shown: measure.shown, painted: measure.painted, click: window.__clickAt,
  batches: window.__batches.filter((b) => b.start >= measure.start).map((b) => {
    const kinds = {};
    for (const op of b.batch.ops) kinds[op[0]] = (kinds[op[0]] || 0) + 1;
    // The program's stamps, on the page's clock.
    const at = (b.batch.at || [NaN, NaN]).map((t) => t - performance.timeOrigin);
    return {start: b.start, end: b.end, began: at[0], sent: at[1], bytes: JSON.stringify(b.batch).length,
            kinds: kinds};
  }),
};
"""


def sort_click_stages(session, header, arrow, first_value):
    """One sort click on `header`, timed with its stages (milliseconds after the press)."""
    session.driver.execute_script(TIME_BATCHES)
    measured(
        session.driver,
        "mousedown",
        f"const mark = document.querySelector('thead span.text-blue-500'); "
        f"const cell = document.querySelector('tbody tr:not([aria-hidden]) td:nth-child(4)'); "
        f"return !!mark && mark.textContent === '{arrow}' && !!cell && cell.textContent === '{first_value}';",
        header.click,
    )
    seen = session.driver.execute_script(READ_STAGES)
    start, click = seen["start"], seen["click"]
    batches = seen["batches"]
    for batch in batches:
        # A program that does not stamp its batches: its part is not told apart.
        for stamp in ("began", "sent"):
            if batch[stamp] is None:
                batch[stamp] = float("nan")
    last = batches[-1]
    stages = {
        "press to click": click - start,
        # The event's way to the program: from the page's thread to the program's main loop.
        "click to the program's work on it": last["began"] - click,
        # Handlers, ordering, render, diff and encoding.
        "the program's work": last["sent"] - last["began"],
        # The batch's way back, and any wait for the page's thread.
        "sent to applied by the runtime": last["start"] - last["sent"],
        "applying the batch": last["end"] - last["start"],
        "applied to shown": seen["shown"] - last["end"],
        "shown to painted (two frames)": seen["painted"] - seen["shown"],
        "press to painted": seen["painted"] - start,
    }
    for batch in batches:
        batch["after click"] = batch["start"] - click
    return stages, batches


def sort_session(program, work, table, rows, amounts, clicks):
    """`clicks` sort clicks and as many rewrites of every cell by the page, taking turns, in one
    session of `program`: their stages, the floor's times and the batches (all in ms)."""
    session = Session(program, work)
    clicked, floors, batches = [], [], []
    try:
        session.open_file(table, rows, "1")
        header = session.page.header_cell("amount")
        for click in range(clicks):
            ascending = click % 2 == 0
            stages, seen = sort_click_stages(
                session,
                header,
                "▲" if ascending else "▼",
                "{:.15g}".format(min(amounts) if ascending else max(amounts)),
            )
            clicked.append(stages)
            batches.append(seen)
            time.sleep(0.2)
            floors.append(session.driver.execute_async_script(REWRITE_CELLS_AND_RESTORE))
            time.sleep(0.2)
    finally:
        session.close()
    return clicked, floors, batches


def run_sort(arguments):
    builds = compared_builds(arguments)
    rows = 100_000
    work = pathlib.Path(tempfile.mkdtemp(prefix="vellora-sort-timings."))
    try:
        table = write_table(work / f"rows-{rows}.csv", rows, 0)
        with open(table, newline="", encoding="utf-8") as file:
            amounts = [float(row[COLUMNS.index("amount")]) for row in list(csv.reader(file))[1:]]
        results = {
            name: {"stages": [], "floors": [], "ratios": [], "batches": []} for name in builds
        }
        for session_number in range(arguments.sessions):
            for name, build in builds.items():
                clicked, floors, batches = sort_session(
                    build / "vellora",
                    work / f"{name.replace(' ', '-')}-{session_number}",
                    table,
                    rows,
                    amounts,
                    arguments.runs,
                )
                result = results[name]
                result["stages"] += clicked
                result["floors"] += floors
                result["batches"] += batches
                # Each click against the floor measured right after it, on the same page.
                result["ratios"] += [s["press to painted"] / f for s, f in zip(clicked, floors)]
                print(
                    f"session {session_number + 1}, {name}: sort click "
                    f"{median([s['press to painted'] for s in clicked]):.1f} ms, floor {median(floors):.1f} ms",
                    flush=True,
                )
        for name, build in builds.items():
            result = results[name]
            stages = result["stages"]
            print(f"{name} ({build}), {rows:,}-row table, medians of {len(stages)} clicks:")
            for stage in stages[0]:
                print(f"  {stage:<34} {median([s[stage] for s in stages]):8.1f} ms")
            print(
                f"  {'every cell rewritten by the page':<34} {median(result['floors']):8.1f} ms (the floor)"
            )
            print(
                f"  {'sort click against the floor':<34} {median(result['ratios']):8.2f} x (each click against its own floor)"
            )
            click_median = median([s["press to painted"] for s in stages])
            print(
                f"  {'median click against median floor':<34} {click_median / median(result['floors']):8.2f} x"
            )
            # The first click of a session sorts a column not sorted before; the others flip it.
            first = [s["press to painted"] for s in stages[:: arguments.runs]]
            print(
                f"  {'first click on the column':<34} {median(first):8.1f} ms (n={len(first)}); "
                f"the others {median([s['press to painted'] for i, s in enumerate(stages) if i % arguments.runs]):.1f} ms"
            )
            last = result["batches"][-1]
            for number, batch in enumerate(last):
                kinds = ", ".join(
                    f"{kind} {count}" for kind, count in sorted(batch["kinds"].items())
                )
                print(
                    f"  batch {number + 1} of the last click: {batch['after click']:.1f} ms after the click, "
                    f"{batch['bytes']:,} bytes; operations {kinds or 'none'}"
                )
        load = os.getloadavg()
        print(
            f"Load average at the end: {load[0]:.1f} (1 min), {load[1]:.1f} (5 min) on {os.cpu_count()} CPUs"
        )
    finally:
        shutil.rmtree(work, ignore_errors=True)


def load_timings(program, work, tables, workbook, repeats):
    """Choosing the 100,000-row file: first Python work of a session, then a later load; then the
    same size of table as an .xlsx workbook."""
    results = {
        "first load (interpreter start included)": [],
        "later load": [],
        ".xlsx, later load": [],
    }
    for run in range(repeats):
        session = Session(program, work / f"load-{run}")
        try:
            results["first load (interpreter start included)"].append(
                session.open_file(tables[0], 100_000, "1000001", first_rows_apart=True)
            )
            results["later load"].append(
                session.open_file(tables[1], 100_000, "2000001", first_rows_apart=True)
            )
            results[".xlsx, later load"].append(
                session.open_file(workbook, 100_000, "3000001", first_rows_apart=True)
            )
        finally:
            session.close()
    return results


def report_line(name, samples):
    shown = median([sample[0] for sample in samples])
    painted = median([sample[1] for sample in samples])
    line = f"  {name:<44} shown {shown * 1000:8.1f} ms   painted {painted * 1000:8.1f} ms"
    if samples and len(samples[0]) > 2:
        whole = median([sample[2] for sample in samples])
        line += f"   whole table painted {whole * 1000:8.1f} ms"
    return line + f"   (n={len(samples)})"


def run_all(arguments):
    work = pathlib.Path(tempfile.mkdtemp(prefix="vellora-user-timings."))
    try:
        lines = []
        if arguments.hyperfine_json and pathlib.Path(arguments.hyperfine_json).exists():
            result = json.loads(pathlib.Path(arguments.hyperfine_json).read_text())["results"][0]
            lines.append(
                f"hyperfine, whole command (start, first render, quit): median {result['median'] * 1000:.0f} ms"
                f" (mean {result['mean'] * 1000:.0f} ± {result['stddev'] * 1000:.0f} ms, n={len(result['times'])})"
            )
        # The program and the bare page take turns, so that both meet the same load on the machine.
        starts, bare_starts = [], []
        for _ in range(arguments.runs):
            starts.append(first_render_once())
            bare_starts.append(first_render_once(BUILD / "bare_page"))
        program_render = median([s[1] for s in starts])
        bare_render = median([s[1] for s in bare_starts])
        lines.append("Start (timestamps in the benchmark, screen polled every ~50 ms):")
        lines.append(
            f"  {'window shown':<44} {median([s[0] for s in starts]) * 1000:8.1f} ms   (n={len(starts)})"
        )
        lines.append(
            f"  {'first render on screen':<44} {program_render * 1000:8.1f} ms   (n={len(starts)})"
        )
        lines.append(
            f"  {'bare WebKitGTK page, first render':<44} {bare_render * 1000:8.1f} ms   (n={len(bare_starts)})"
        )
        lines.append(
            f"  {'program against the bare page':<44} {program_render / bare_render:8.2f} x"
        )

        big = [
            write_table(work / "rows-100000-a.csv", 100_000, 1),
            write_table(work / "rows-100000-b.csv", 100_000, 2),
        ]
        workbook = write_workbook(work / "rows-100000-c.xlsx", 100_000, 3)
        loads = load_timings(BUILD / "vellora", work / "loads", big, workbook, arguments.load_runs)
        lines.append(
            f"Choosing a 100,000-row CSV ({big[0].stat().st_size / 1e6:.1f} MB, 10 columns; the .xlsx "
            f"{workbook.stat().st_size / 1e6:.1f} MB) until the table is shown:"
        )
        lines += [report_line(name, samples) for name, samples in loads.items()]

        for rows in (500, 100_000):
            table = write_table(work / f"rows-{rows}.csv", rows, 0)
            timings, scrolling = grid_timings(
                BUILD / "vellora",
                work / f"grid-{rows}",
                table,
                rows,
                arguments.runs,
                scroll_frames=300 if rows > 500 else 0,
            )
            lines.append(f"{rows:,}-row table, 10 columns:")
            lines += [report_line(name, samples) for name, samples in timings.items()]
            for name, (intervals, blank) in scrolling.items():
                ordered = sorted(intervals)
                p95 = ordered[int(0.95 * (len(ordered) - 1))]
                fps = len(intervals) / sum(intervals)
                lines.append(
                    f"  scrolling, {name:<35} {fps:6.1f} frames/s   median frame {median(intervals) * 1000:5.1f} ms"
                    f"   95th percentile {p95 * 1000:5.1f} ms   frames without a row mid-view {blank}"
                    f"/{len(intervals)}"
                )
        load = os.getloadavg()
        lines.append(
            f"Load average of the machine at the end: {load[0]:.1f} (1 min), {load[1]:.1f} (5 min) on {os.cpu_count()} CPUs"
        )
        print("\n".join(lines))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def compared_builds(arguments):
    builds = {"this build": BUILD}
    for number, other in enumerate(arguments.compare_build or []):
        builds[f"compared build {number + 1}"] = pathlib.Path(other).resolve()
    return builds


def run_load(arguments):
    """The 100,000-row loads of `all`, each build's program in turn for every run."""
    builds = compared_builds(arguments)
    work = pathlib.Path(tempfile.mkdtemp(prefix="vellora-load-timings."))
    try:
        big = [
            write_table(work / "rows-100000-a.csv", 100_000, 1),
            write_table(work / "rows-100000-b.csv", 100_000, 2),
        ]
        workbook = write_workbook(work / "rows-100000-c.xlsx", 100_000, 3)
        results = {name: {} for name in builds}
        for run in range(arguments.load_runs):
            for name, build in builds.items():
                loads = load_timings(
                    build / "vellora", work / f"{name.replace(' ', '-')}-{run}", big, workbook, 1
                )
                for kind, samples in loads.items():
                    results[name].setdefault(kind, []).extend(samples)
                print(
                    f"run {run + 1}, {name}: later load, first rows painted "
                    f"{loads['later load'][0][1] * 1000:.1f} ms",
                    flush=True,
                )
        for name, build in builds.items():
            print(f"{name} ({build}), choosing a 100,000-row file until the table is shown:")
            for kind, samples in results[name].items():
                print(report_line(kind, samples))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_start(arguments):
    """Program, bare page and bare page with emoji take turns; every start is listed."""
    contenders = {
        "program": (None, ()),
        "bare page": (BUILD / "bare_page", ()),
        "bare page, emoji": (BUILD / "bare_page", ("--emoji",)),
    }
    renders = {name: [] for name in contenders}
    # One untimed start of each first: the session's shader and font caches start empty, and a
    # user's are warm after the first start (the full run gets the same from hyperfine's warmup).
    for program, extra in contenders.values():
        first_render_once(program, extra)
    before = os.getloadavg()
    for run in range(arguments.runs):
        for name, (program, extra) in contenders.items():
            shown, rendered = first_render_once(program, extra)
            renders[name].append(rendered)
            print(
                f"run {run + 1}: {name:<18} window {shown * 1000:7.1f} ms   first render {rendered * 1000:7.1f} ms"
                f"   load {os.getloadavg()[0]:.2f}",
                flush=True,
            )
    after = os.getloadavg()
    for name, samples in renders.items():
        print(f"{name:<18} median first render {median(samples) * 1000:7.1f} ms (n={len(samples)})")
    print(
        f"program against the bare page: {median(renders['program']) / median(renders['bare page']):.2f} x; "
        f"load average {before[0]:.2f} before, {after[0]:.2f} after, on {os.cpu_count()} CPUs"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "mode", choices=["first-render", "start", "sort", "load", "all"], nargs="?", default="all"
    )
    parser.add_argument("--runs", type=int, default=7, help="repetitions of each measurement")
    parser.add_argument(
        "--load-runs", type=int, default=5, help="program starts for the 100,000-row loads"
    )
    parser.add_argument(
        "--hyperfine-json",
        help="hyperfine's result for the first-render command, to report with the rest",
    )
    parser.add_argument(
        "--sessions", type=int, default=3, help="program sessions (per build) of the sort mode"
    )
    parser.add_argument(
        "--compare-build",
        action="append",
        help="a build directory whose program takes turns with this one (sort and load modes; may be"
        " repeated)",
    )
    arguments = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("needs an X display: run bench/user_timings.sh")
    if arguments.mode == "first-render":
        shown, rendered = first_render_once()
        print(f"window shown {shown:.3f} s, first render {rendered:.3f} s")
    elif arguments.mode == "start":
        run_start(arguments)
    elif arguments.mode == "sort":
        run_sort(arguments)
    elif arguments.mode == "load":
        run_load(arguments)
    else:
        run_all(arguments)


if __name__ == "__main__":
    main()
