#!/usr/bin/env bash
# What a user waits for, timed on the real program (build/vellora) in a private X session:
# start to first render (hyperfine over whole starts, and timestamps taken while polling the
# screen), against a bare WebKitGTK page (build/bare_page) started the same way; choosing a
# 100,000-row CSV, and the same table as .xlsx, until its table is shown; one search keystroke and
# one sort click on a 500-row table and on a 100,000-row one; frame times while the 100,000-row
# table scrolls. Prints medians. Nothing here is asserted; the tests never look at times.
#
#   scripts/build.sh            # once: the program must be built
#   bench/user_timings.sh       # about three minutes; RUNS=15 LOAD_RUNS=9 for more samples
#   bench/user_timings.sh start # only start to first render, against the bare page (with and
#                               # without emoji), every start listed with the load average
#   bench/user_timings.sh sort [--sessions 3] [--compare-build DIR]
#                               # only sort clicks on the 100,000-row table against the floor,
#                               # with the stages of a click; another build's program takes turns
#   bench/user_timings.sh load [--compare-build DIR]
#                               # only the 100,000-row loads (first rows painted, whole table
#                               # painted), builds taking turns
#
# Needs what the end-to-end tests need (Xvfb, openbox, WebKitWebDriver, python3-selenium) plus
# hyperfine; scripts/install-deps.sh installs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-7}
load_runs=${LOAD_RUNS:-5}
[ -x build/vellora ] || { echo "build/vellora is missing: run scripts/build.sh first" >&2; exit 1; }

if [ "${1:-}" = start ]; then
  exec scripts/with-test-session.sh /usr/bin/python3 bench/user_timings.py start --runs "$runs"
fi
if [ "${1:-}" = sort ]; then
  shift
  exec scripts/with-test-session.sh /usr/bin/python3 bench/user_timings.py sort --runs "$runs" "$@"
fi
if [ "${1:-}" = load ]; then
  shift
  exec scripts/with-test-session.sh /usr/bin/python3 bench/user_timings.py load --load-runs "$load_runs" "$@"
fi

exec scripts/with-test-session.sh bash -c '
  set -euo pipefail
  result=$(mktemp -d)
  trap "rm -rf \"$result\"" EXIT
  hyperfine --style basic --warmup 1 --runs "$1" --export-json "$result/first-render.json" \
    "/usr/bin/python3 bench/user_timings.py first-render"
  echo
  /usr/bin/python3 bench/user_timings.py all --runs "$1" --load-runs "$2" --hyperfine-json "$result/first-render.json"
' user-timings "$runs" "$load_runs"
