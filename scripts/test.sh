#!/usr/bin/env bash
# Installs, builds and runs every test: unit, component, Python, DOM and end-to-end tests, inside
# a private session (Xvfb, D-Bus, an unlocked keyring, temporary HOME). The C++ suites run twice:
# first in a build with the address and undefined-behaviour sanitizers, then in the normal build
# with everything else. Ends with CTest's summary.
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

exec scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j2 "$@"
