#!/usr/bin/env bash
# Static checks over the sources:
#   scripts/check.sh                # formatting (C++ and Python, a dry run), then clang-tidy
#   scripts/check.sh --format-only  # formatting only: a few seconds, part of scripts/test.sh
#   scripts/check.sh --tidy-only    # clang-tidy only
# Formatting follows .clang-format and pyproject.toml; a file that differs is named and the
# check fails (scripts/format.sh rewrites it). clang-tidy follows .clang-tidy and reads the
# compile commands of build/ (or $VELLORA_BUILD_DIR), configuring it first when needed; any
# finding fails the check. clang-tidy takes many minutes on two cores, so the test command
# leaves it out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

run_format=1
run_tidy=1
case "${1:-}" in
  "") ;;
  --format-only) run_tidy=0 ;;
  --tidy-only) run_format=0 ;;
  *)
    echo "usage: scripts/check.sh [--format-only | --tidy-only]" >&2
    exit 2
    ;;
esac

# Every C++ source of ours, tracked or new (not ignored), wherever it lives.
cxx_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | while IFS= read -r file; do
      [ -f "$file" ] && printf '%s\n' "$file"
    done
  else
    find . \( -path ./build -o -path './build-*' -o -path ./node_modules \) -prune -o \
      \( -name '*.cpp' -o -name '*.h' \) -type f -print | sed 's|^\./||'
  fi
}

require() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "check: $1 is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
}

status=0

if ((run_format)); then
  require clang-format
  require black
  mapfile -t sources < <(cxx_sources)
  # One clang-format run over all files; each finding starts with the file's name.
  if ((${#sources[@]})) && ! findings=$(clang-format --dry-run -Werror "${sources[@]}" 2>&1); then
    grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' <<<"$findings" | awk -F: '!seen[$1]++ { print $1 ":" $2 }' |
      while IFS=: read -r file line; do
        echo "check: $file is not formatted as .clang-format asks (first at line $line)" >&2
      done
    status=1
  fi
  # The Python package, the floor check and the Python tests.
  if ! black --check --quiet python scripts tests 2>/dev/null; then
    black --check python scripts tests 2>&1 | grep '^would reformat' | sed "s|^would reformat $root/|check: |; s|\$| is not formatted as black (pyproject.toml) asks|" >&2
    status=1
  fi
  if ((status)); then
    echo "check: formatting differs; scripts/format.sh rewrites the files named above" >&2
  else
    echo "check: formatting ok (${#sources[@]} C++ files, Python in python/, scripts/ and tests/)"
  fi
fi

if ((run_tidy)); then
  require clang-tidy
  require python3
  build_dir=${VELLORA_BUILD_DIR:-build}
  if [ ! -f "$build_dir/compile_commands.json" ]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  # Our own translation units only, not the embedded-text sources generated into the build
  # folder; two at a time, as everything else on these machines. Each unit's findings go to a
  # file of their own so the report is not interleaved.
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
  python3 -c 'import json, sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1]))})))' \
    "$build_dir/compile_commands.json" | grep -E "^$root/(src|tests|bench|service)/" >"$logs/units"
  started=$(date +%s)
  tr '\n' '\0' <"$logs/units" |
    xargs -0 -r -P 2 -I{} sh -c 'clang-tidy --quiet -p "$0" "$1" >"$2/$(printf %s "$1" | tr / _).log" 2>&1' \
      "$build_dir" {} "$logs" || true
  seconds=$(($(date +%s) - started))
  cat "$logs"/_*.log >"$build_dir/clang-tidy.log" 2>/dev/null || true
  # A header's findings show once, however many units include it.
  findings=$(grep -hE '^/.+:[0-9]+:[0-9]+: (warning|error): ' "$build_dir/clang-tidy.log" | sort -u | sed "s|^$root/||" || true)
  if [ -n "$findings" ]; then
    echo "$findings" >&2
    echo "check: clang-tidy reported the $(grep -c . <<<"$findings") findings above (full output: $build_dir/clang-tidy.log)" >&2
    status=1
  else
    echo "check: clang-tidy ok ($(wc -l <"$logs/units") units, $seconds s)"
  fi
fi

exit $status
