#!/usr/bin/env bash
# The ABI guard of libkorvane: builds the library alone (g++, RelWithDebInfo,
# in ./build-abi or $KORVANE_ABI_BUILD_DIR), installs it with its public
# headers into a scratch prefix, dumps the ABI that those headers expose
# (libabigail's abidw: exported symbols and the layout of every public type
# they reach) and compares it with the committed baseline
# service/abi/SONAME.abi (abidiff).
#
#   scripts/check-abi.sh            fails on any difference from the baseline
#   scripts/check-abi.sh --update   writes the baseline instead (what
#                                   scripts/update-abi-baseline.sh runs)
#   scripts/check-abi.sh --update --break
#                                   also when the change breaks the ABI
#
# Adding exported functions is compatible: the check fails only so that the
# baseline is brought up to date in the same commit. Removing or changing an
# exported symbol, or changing the size or layout of a public type, breaks
# programs built against the library: once a release with this SONAME is
# out, that needs a new SOVERSION (the project's major version), and a new
# SOVERSION needs a new baseline file, SONAME.abi, which --update writes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
update=0 allow_break=0
for arg in "$@"; do
  case $arg in
    --update) update=1 ;;
    --break) allow_break=1 ;;
    *) echo "usage: $0 [--update [--break]]" >&2; exit 2 ;;
  esac
done
if ! command -v abidw >/dev/null || ! command -v abidiff >/dev/null; then
  echo "abidw and abidiff are missing: apt-get install abigail-tools (scripts/install-deps.sh --ci)" >&2
  exit 1
fi

dir=${KORVANE_ABI_BUILD_DIR:-$root/build-abi}
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANE_BUILD_APP=OFF -DKORVANE_BUILD_CLI=OFF -DKORVANE_BUILD_SANDBOX=OFF \
  -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for component in library dev; do
  cmake --install "$dir" --prefix "$scratch/prefix" --component "$component" >/dev/null
done
library=$(find "$scratch/prefix" -name 'libkorvane.so.*.*' -type f | head -n 1)
[ -n "$library" ] || { echo "no libkorvane.so installed from $dir" >&2; exit 1; }
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
baseline=$root/service/abi/$soname.abi

dump() {
  abidw --headers-dir "$scratch/prefix/include/korvane" --drop-private-types \
    --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash \
    --out-file "$1" "$library"
}
dump "$scratch/current.abi"

status=0
if [ -f "$baseline" ]; then
  abidiff "$baseline" "$scratch/current.abi" >"$scratch/diff" || status=$?
  # abidiff's status: bit 4 the ABI changed, 8 it changed incompatibly; 1 and 2 are its own errors.
  if (( status & 3 )); then
    cat "$scratch/diff" >&2
    echo "abidiff could not compare $baseline with the library's ABI" >&2
    exit 1
  fi
fi
# abidiff marks only removed symbols as incompatible (8); a changed type
# (a public struct's size or a member's offset) shows as a changed function
# or variable. Anything removed or changed breaks; only additions do not.
breaks=0
if (( status & 8 )) || grep -Eq 'summary: ([1-9][0-9]* Removed|[0-9]+ Removed.*, [1-9][0-9]* Changed)' "$scratch/diff"; then
  breaks=1
fi

if ((update)); then
  if ((breaks)) && ! ((allow_break)); then
    cat "$scratch/diff"
    echo "The change above breaks the ABI of $soname. Raise the SOVERSION (the major version in" \
      "CMakeLists.txt's project()) for a released library, or, before its first release," \
      "run again with --break." >&2
    exit 1
  fi
  mkdir -p "$(dirname "$baseline")"
  cp "$scratch/current.abi" "$baseline"
  echo "wrote $baseline"
  exit 0
fi

if [ ! -f "$baseline" ]; then
  echo "ABI check: no baseline for $soname ($baseline). A new SOVERSION needs one:" \
    "run scripts/update-abi-baseline.sh and commit it." >&2
  exit 1
fi
if ((status)); then
  cat "$scratch/diff"
  if ((breaks)); then
    echo "ABI check: the change above breaks the ABI of $soname against $baseline: an exported" \
      "symbol removed or changed, or a public type's size or layout changed. Undo it, or (for a" \
      "released library, with a new SOVERSION) run scripts/update-abi-baseline.sh and commit" \
      "the baseline with the change." >&2
  else
    echo "ABI check: the library's ABI grew beyond $baseline (compatible). Run" \
      "scripts/update-abi-baseline.sh and commit the baseline with the change." >&2
  fi
  exit 1
fi
echo "ABI check: $soname matches $baseline"
