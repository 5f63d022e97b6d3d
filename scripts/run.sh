#!/usr/bin/env bash
# Installs what is missing, builds and opens the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$build/app/korvane"
