#!/usr/bin/env bash
# Configures and builds into ./build (or $KORVANE_BUILD_DIR); arguments are
# the targets to build (none: everything).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" "${targets[@]}"
