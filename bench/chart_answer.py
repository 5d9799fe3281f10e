"""How long a chart answer takes to show, on the real program with the real service's offline
assistant. Run by bench/chart_answer.sh, which provides the private X session.

A 100,000-row table is open; "histogram of amount" is asked again and again. Each answer is timed
inside the page, from its arrival (the "Thinking..." indicator goes, which the chat does as soon as
the reply text is in) until the chart's picture is decoded and the frame after it painted (two
animation frames later). The engine's own share (running the answer's code on the table and
turning the figure into SVG) is timed beside it, in this process, on the same table. Prints
medians; nothing is asserted."""

import argparse
import json
import os
import pathlib
import random
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELLORA_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "service" / "tests" / "python"))
sys.path.insert(0, str(BUILD / "python"))


# Armed before each question: starts when the thinking indicator goes, ends two frames after the
# new bubble's chart picture is decoded.
ARM = """
const bubbles = arguments[0];
const measure = window.__chartTiming = {arrived: null, shown: null, painted: null};
const area = () => document.querySelector('div.flex-1.overflow-y-auto.p-4');
const thinking = () => Array.from(document.querySelectorAll('span.animate-pulse'))
    .some(s => s.textContent === 'Thinking...');
let seenThinking = false;
const observer = new MutationObserver(() => {
  if (measure.arrived === null) {
    if (thinking()) { seenThinking = true; return; }
    if (!seenThinking) return;
    measure.arrived = performance.now();
  }
  if (measure.shown !== null) return;
  const all = area().children;
  if (all.length < bubbles) return;
  const image = all[all.length - 1].querySelector('img.chart-light, img.chart-dark');
  if (!image) return;
  measure.shown = -1;
  observer.disconnect();
  image.decode().then(() => {
    measure.shown = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => { measure.painted = performance.now(); }));
  });
});
observer.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
"""


def write_table(path, rows):
    generator = random.Random(7)
    with open(path, "w", encoding="utf-8") as out:
        out.write("id,city,amount\n")
        for index in range(rows):
            out.write(f"{index},{generator.choice('ABCDEFGHIJ')},{generator.gauss(100, 25):.2f}\n")


def engine_seconds(table, repeats):
    import importlib

    import bridge_helper

    helper = importlib.reload(bridge_helper)
    helper.load_and_preview(str(table))
    code = (
        "import matplotlib.pyplot as plt\nfigure, axes = plt.subplots()\n"
        "values = pd.to_numeric(df['amount'], errors='coerce').dropna()\n"
        "axes.hist(values, bins=30)\nfigure.tight_layout()\nresult = values.describe()"
    )
    helper.execute_answer(code)  # matplotlib's import and font cache, once per process
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        json.loads(helper.execute_answer(code))
        times.append(time.perf_counter() - start)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--rows", type=int, default=100_000)
    arguments = parser.parse_args()

    import vellora_app
    from running_service import RunningService
    from vellora_page import DialogQueue, Page, ask, clear_keyring, store_credential, write_settings

    work = pathlib.Path(tempfile.mkdtemp(prefix="chart-answer-"))
    table = work / "table.csv"
    write_table(table, arguments.rows)
    service = RunningService(
        work / "service-data", "--daily-limit", "starter=1000", binary=BUILD / "vellora-service"
    )
    app = None
    try:
        session = service.sign_in(
            "bench@example.com", "poll_16180339887498948482045868343656381177"
        )
        store_credential(session["license_key"])
        write_settings(
            work / "home",
            {
                "license_key": "",
                "email": "bench@example.com",
                "tier": "starter",
                "pool_remaining": 0,
                "daily_requests_used": 0,
                "daily_requests_limit": 1000,
                "language": "en",
                "api_keys": {},
            },
        )
        queue = DialogQueue(work / "dialog-answers")
        app = vellora_app.VelloraApp(
            work / "home", extra_env={**queue.env(), "VELLORA_SERVICE_URL": service.url}
        )
        page = Page(app)
        page.wait(lambda p: p.header_texts()[2] == "starter", "the signed-in account")
        queue.answer(f"path {table}")
        page.grid_button("Open File").click()
        page.wait(
            lambda p: "100,000" in " ".join(p.grid()["footer"])
            or f"{arguments.rows} rows" in p.grid()["footer"],
            "the table",
            timeout=120,
        )

        shown, painted = [], []
        for run in range(arguments.runs + 1):
            bubbles = 2 * (run + 1)
            app.driver.execute_script(ARM, bubbles)
            ask(page, "histogram of amount")
            deadline = time.monotonic() + 120
            while True:
                timing = app.driver.execute_script("return window.__chartTiming")
                if timing["painted"] is not None:
                    break
                if time.monotonic() > deadline:
                    raise TimeoutError(f"no chart: {timing}")
                time.sleep(0.02)
            if run == 0:
                continue  # the first answer also imports matplotlib into the program
            shown.append((timing["shown"] - timing["arrived"]) / 1000)
            painted.append((timing["painted"] - timing["arrived"]) / 1000)
            print(
                f"run {run}: picture decoded {shown[-1]:.3f} s, painted {painted[-1]:.3f} s",
                flush=True,
            )
        # Two frames of the same page at rest: what any change's paint costs in this harness.
        rest = [
            app.driver.execute_async_script(
                "const done = arguments[0]; const start = performance.now();"
                "requestAnimationFrame(() => requestAnimationFrame(() => done((performance.now() - start) / 1000)));"
            )
            for _ in range(arguments.runs)
        ]
        engine = engine_seconds(table, arguments.runs)
        print(
            f"answer arrival to chart painted, {arguments.rows:,}-row histogram: median "
            f"{statistics.median(painted):.3f} s (decoded {statistics.median(shown):.3f} s) over {len(painted)} runs"
        )
        print(
            f"of which the engine (code run and SVG), in-process: median {statistics.median(engine):.3f} s"
        )
        print(
            f"two frames of the page at rest, for comparison: median {statistics.median(rest):.3f} s"
        )
    finally:
        if app is not None:
            app.close()
        clear_keyring()
        service.stop()


if __name__ == "__main__":
    main()
