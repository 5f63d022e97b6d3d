#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#
# The test build has a folder of its own, ./build-test (or
# $KORVANE_TEST_BUILD_DIR), configured once with the settings below, so the
# hand build in ./build keeps its own settings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_TEST_BUILD_DIR:-$root/build-test}
"$root/scripts/install-deps.sh"
# The build is warning-free; here a warning fails it.
settings=(-DKORVANE_WERROR=ON)
echo "Test build in $build: ${settings[*]}"
cmake -S "$root" -B "$build" -G Ninja "${settings[@]}" >/dev/null
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
