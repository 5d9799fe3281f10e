#!/usr/bin/env bash
# The Windows build: cross-compiles the portable layers and the Windows platform code with
# MinGW-w64 into build-windows/ (windows/CMakeLists.txt) and runs their tests under Wine, in a
# throw-away Wine prefix under the temporary folder. Ends with CTest's summary.
#   scripts/test-windows.sh [ctest arguments]
#   scripts/test-windows.sh --after-linux <Linux ctest log> <its exit status>
# The second form is the end of scripts/test.sh: it runs the Windows tests, then prints the
# summary of both runs, the last line being the Windows run's own CTest summary, and fails when
# either run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

linux_log=""
linux_status=0
if [ "${1:-}" = "--after-linux" ]; then
  linux_log=$2
  linux_status=$3
  shift 3
fi

cmake -S windows -B build-windows --toolchain "$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-windows -j2

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vellora-wine.XXXXXX")
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Ends this prefix's Wine server (and only it) before its folder goes.
remove_prefix() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap remove_prefix EXIT
# Creates the prefix once, so the first test does not pay for it (and run into its time-out).
wineboot --init >/dev/null 2>&1
# One desktop for the whole run. Without it every program that makes a window (the executor's
# message-only one) starts a desktop of its own and gives up after 10 s when that is slow to come
# up, as it is on a loaded machine. Wine's server ends it with the prefix.
wine explorer.exe /desktop=Default,640x480 >/dev/null 2>&1 &
for attempt in 1 2 3; do
  if wine build-windows/platform_windows_tests.exe --gtest_brief=1 \
    --gtest_filter=MessageWindowExecutor.WorkStillQueuedWhenTheExecutorGoesIsDropped >/dev/null 2>&1; then
    break
  fi
done

windows_log=build-windows/ctest.log
windows_status=0
ctest --test-dir build-windows --output-on-failure -j2 "$@" 2>&1 | tee "$windows_log" || windows_status=$?

if [ -n "$linux_log" ]; then
  summary() { grep -E '^[0-9]+% tests passed' "$1" | tail -n 1 || echo "no summary (the run did not finish)"; }
  echo
  echo "Summary of both runs:"
  echo "  Linux tests (build/):                     $(summary "$linux_log")"
  echo "  Windows tests under Wine (build-windows/):"
  summary "$windows_log"
  if [ "$linux_status" -ne 0 ] || [ "$windows_status" -ne 0 ]; then
    exit 1
  fi
fi
exit "$windows_status"
