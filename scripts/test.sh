#!/usr/bin/env bash
# Installs, builds and runs every test: unit, component, Python, DOM and end-to-end tests, inside
# a private session (Xvfb, D-Bus, an unlocked keyring, temporary HOME). Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j2 "$@"
