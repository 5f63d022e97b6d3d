#!/usr/bin/env bash
# The include layers: in service/ and tools/sandbox/, each folder includes
# only itself and the folders listed below it in that folder's README.md
# (the lines "    name/  ..."), never one above. The files at the top of
# service/ (Messages.h, Errors.h) sit under every folder; the files at the
# top of tools/sandbox/ (main, the server) sit over every folder. Neither
# tree includes the window (app/) or another tool.
#
#   scripts/check-includes.sh [ROOT]   ROOT: the source tree (default: this one)
# Exit status 0 when every include keeps its layer, 1 with one line per
# include that does not.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"
faults=0

# check TREE TOP_FILES_SIT(top|bottom) FORBIDDEN_PREFIX...
check() {
  local tree=$1 top=$2
  shift 2
  local -A rank=()
  local folders=() name n=0
  mapfile -t folders < <(sed -n 's#^    \([a-z][a-z0-9_-]*\)/ .*#\1#p' "$tree/README.md")
  if [ ${#folders[@]} -eq 0 ]; then
    echo "$tree/README.md lists no folders (lines \"    name/  what it holds\")"
    faults=$((faults + 1))
    return
  fi
  for name in "${folders[@]}"; do
    rank[$name]=$((n += 1))
  done
  # Files at the top of the tree: over every folder (0) or under all of them.
  local top_rank=0
  [ "$top" = top ] || top_rank=$((n + 1))

  local file line included from to where target prefix
  while IFS= read -r file; do
    where=${file#"$tree"/}
    if [ "$where" = "${where#*/}" ]; then
      from=$top_rank
    elif [ -n "${rank[${where%%/*}]:-}" ]; then
      from=${rank[${where%%/*}]}
    else
      echo "$file: the folder '${where%%/*}' is not listed in $tree/README.md"
      faults=$((faults + 1))
      continue
    fi
    while IFS= read -r line; do
      included=${line#*\"}
      included=${included%%\"*}
      for prefix in "$@"; do
        if [[ $included == "$prefix"* ]]; then
          echo "$file: includes $included; $tree/ does not use $prefix"
          faults=$((faults + 1))
        fi
      done
      [[ $included == "$tree"/* ]] || continue
      target=${included#"$tree"/}
      if [ "$target" = "${target#*/}" ]; then
        to=$top_rank
      else
        to=${rank[${target%%/*}]:-}
        if [ -z "$to" ]; then
          echo "$file: includes $included, in a folder not listed in $tree/README.md"
          faults=$((faults + 1))
          continue
        fi
      fi
      if [ "$to" -lt "$from" ]; then
        echo "$file: includes $included, which is above it (see $tree/README.md)"
        faults=$((faults + 1))
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find "$tree" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) | sort)
}

check service bottom app/ tools/
check tools/sandbox top app/ tools/cli/

if [ "$faults" -gt 0 ]; then
  echo "$faults include(s) break the layers"
  exit 1
fi
