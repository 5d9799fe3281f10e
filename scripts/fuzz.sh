#!/usr/bin/env bash
# Fuzzes the .xlsx reader of python/native (libFuzzer, clang, with the address and
# undefined-behaviour sanitizers) for the given number of seconds (default 60), starting from
# seed workbooks of openpyxl, xlsxwriter, the program's own writer, LibreOffice and the test
# fixtures, and from every earlier finding kept in fuzz/regressions/ (each is run first). A
# crash, a hang (10 s for one input), a sanitizer report or more than 2 GiB of memory fails the
# run; the input that did it is written to build-fuzz/findings/. The corpus grows in
# build-fuzz/corpus/ from one run to the next.
#
#   scripts/fuzz.sh          # a minute, as the test command runs it
#   scripts/fuzz.sh 3600     # an hour
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2 >/dev/null
mkdir -p build-fuzz/seeds build-fuzz/corpus build-fuzz/findings
PYTHONDONTWRITEBYTECODE=1 VELLORA_PYTHON_MODULE_DIR="$PWD/build/python" \
  PYTHONPATH="$PWD/build/python" /usr/bin/python3 fuzz/make_seeds.py build-fuzz/seeds
# The regressions alone first: each must pass on its own, whatever the fuzzing finds after.
shopt -s nullglob
regressions=(fuzz/regressions/*)
if ((${#regressions[@]})); then
  build-fuzz/xlsx_reader_fuzzer -timeout=10 -rss_limit_mb=2048 "${regressions[@]}"
  regressions=(fuzz/regressions)
fi
build-fuzz/xlsx_reader_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1048576 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ \
  build-fuzz/corpus build-fuzz/seeds "${regressions[@]}"
