#!/usr/bin/env bash
# Installs, builds and runs every test: unit, component, Python, DOM and end-to-end tests, inside
# a private session (Xvfb, D-Bus, an unlocked keyring, temporary HOME). The C++ suites run twice:
# first in a build with the address and undefined-behaviour sanitizers, then in the normal build
# with everything else. Then the Windows build's tests run under Wine; the output ends with the
# summary of both, its last line CTest's summary of the Windows run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# Formatting of every C++ and Python source (a few seconds); names each file that differs.
scripts/check.sh --format-only

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVELLORA_SANITIZE=ON -DVELLORA_BENCHMARKS=OFF >/dev/null
cmake --build build-sanitize -j2
# The embedded interpreter's own allocations are not ours to account for: no leak report.
scripts/with-test-session.sh env ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  PYTHONMALLOC=malloc ctest --test-dir build-sanitize --output-on-failure -j2 -LE "^(e2e|python|node)$"
# A minute of fuzzing the .xlsx reader (libFuzzer with the same sanitizers), after its kept
# findings; a crash, hang or report fails the run (scripts/fuzz.sh SECONDS for a longer one).
if scripts/fuzz.sh 60 >build/fuzz.log 2>&1; then
  tail -n 7 build/fuzz.log
else
  cat build/fuzz.log
  exit 1
fi

# Then the Windows build's tests under Wine (scripts/test-windows.sh), which ends with the summary
# of both runs and fails when either failed.
linux_status=0
scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j2 "$@" 2>&1 | tee build/ctest.log || linux_status=$?
exec scripts/test-windows.sh --after-linux build/ctest.log "$linux_status"
