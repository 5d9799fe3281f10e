#!/usr/bin/env bash
# Installs, builds and starts Vellora.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/vellora
