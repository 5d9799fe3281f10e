#!/usr/bin/env bash
# Rewrites every C++ source (clang-format, .clang-format) and the Python in python/ and tests/
# (black, pyproject.toml) in place. scripts/check.sh --format-only then passes.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' |
    while IFS= read -r file; do [ -f "$file" ] && printf '%s\n' "$file"; done)
else
  mapfile -t sources < <(find . \( -path ./build -o -path './build-*' -o -path ./node_modules \) -prune -o \
    \( -name '*.cpp' -o -name '*.h' \) -type f -print)
fi
if ((${#sources[@]})); then
  clang-format -i "${sources[@]}"
fi
black --quiet python tests
echo "formatted ${#sources[@]} C++ files and the Python in python/ and tests/"
