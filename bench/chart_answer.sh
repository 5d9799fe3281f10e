#!/usr/bin/env bash
# Time from a chart answer's arrival to the chart painted, on the real program (build/vellora)
# with the real service (build/vellora-service) and its offline assistant, for a histogram of a
# 100,000-row table; beside it the engine's share. Prints medians; nothing here is asserted.
#
#   scripts/build.sh              # once: the program and the service must be built
#   bench/chart_answer.sh         # about a minute; RUNS=15 for more samples
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/vellora ] && [ -x build/vellora-service ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
exec scripts/with-test-session.sh /usr/bin/python3 bench/chart_answer.py --runs "${RUNS:-7}"
