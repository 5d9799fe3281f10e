#!/usr/bin/env bash
# The memory of the real program (build/vellora) at rest and after choosing a 1,000,000 x 10 CSV,
# beside python3 with pandas holding the same table; VmRSS and VmHWM from /proc, medians printed.
# Nothing here is asserted; the tests never look at memory.
#
#   scripts/build.sh             # once: the program must be built
#   bench/memory_at_rest.sh      # about two minutes; RUNS=5 for more samples
#   bench/memory_at_rest.sh --program other-build/vellora --program build/vellora
#                                # several builds, taking turns
#
# Needs what the end-to-end tests need (Xvfb, openbox, WebKitWebDriver, python3-selenium).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/vellora ] || { echo "build/vellora is missing: run scripts/build.sh first" >&2; exit 1; }
exec scripts/with-test-session.sh /usr/bin/python3 bench/memory_at_rest.py --runs "${RUNS:-3}" "$@"
