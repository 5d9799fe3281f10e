#!/usr/bin/env bash
# The grid on a whole large table, timed on the real program (build/vellora) in a private X
# session, each figure beside an anchor measured in the same run: choosing a 1,000,000-row and a
# 10,000,000-row CSV (10 columns of mixed types) until the first rows are painted (against the
# page's own paint floor) and until the whole table is there (against pandas.read_csv in python3);
# one search keystroke and one sort click over every row (against the same search and sort written
# in pandas); the view set to the end of the scroll range until the last row is painted; and the
# program's memory growth with the table (against python3 holding the read_csv result). Prints
# medians (ms, MiB) and ratios. Nothing here is asserted; the tests never look at times.
#
#   scripts/build.sh                              # once: the program must be built
#   bench/whole_table.sh                          # both sizes, 5 runs each: about a quarter of an hour
#   bench/whole_table.sh --sizes 1000000 --runs 5 # one size (a few minutes at 1,000,000 rows)
#   bench/whole_table.sh --cold                   # the timed load is the session's first Python work
#   bench/whole_table.sh --work DIR               # where the tables are written once and kept
#                                                 # (default /tmp/vellora-whole-table; the
#                                                 # 10,000,000-row file takes about 0.7 GB)
#
# Needs what the end-to-end tests need (Xvfb, openbox, WebKitWebDriver, python3-selenium) and
# python3 with pandas.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/vellora ] || { echo "build/vellora is missing: run scripts/build.sh first" >&2; exit 1; }
exec scripts/with-test-session.sh /usr/bin/python3 bench/whole_table.py "$@"
