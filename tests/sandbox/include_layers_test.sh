#!/usr/bin/env bash
# scripts/check-includes.sh passes on the tree as it is, and fails on a
# copy of it with an upward include planted in the sandbox, in service/,
# and with the window included from the sandbox, naming each file.
#
#   include_layers_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

"$source_dir/scripts/check-includes.sh" "$source_dir" || fail "the tree as it is breaks a layer"

# plant FILE LINE EXPECTED: a fresh copy with LINE added to FILE must fail
# with a message holding EXPECTED.
plant() {
  local file=$1 line=$2 expected=$3 copy output
  copy=$(mktemp -d "$scratch/copy.XXXX")
  mkdir -p "$copy/scripts" "$copy/tools"
  cp -r "$source_dir/service" "$copy/"
  cp -r "$source_dir/tools/sandbox" "$copy/tools/"
  cp "$source_dir/scripts/check-includes.sh" "$copy/scripts/"
  echo "$line" >>"$copy/$file"
  if output=$("$copy/scripts/check-includes.sh" "$copy" 2>&1); then
    fail "'$line' in $file was not found"
  fi
  [[ $output == *"$expected"* ]] || fail "for '$line' in $file: expected '$expected', got: $output"
}

plant tools/sandbox/store/Store.h '#include "tools/sandbox/api/Api.h"' \
  "tools/sandbox/store/Store.h: includes tools/sandbox/api/Api.h, which is above it"
plant tools/sandbox/common/DateText.cpp '#include "tools/sandbox/SandboxServer.h"' \
  "tools/sandbox/common/DateText.cpp: includes tools/sandbox/SandboxServer.h, which is above it"
plant service/xml/XmlWriter.h '#include "service/soap/HTTPRIO.h"' \
  "service/xml/XmlWriter.h: includes service/soap/HTTPRIO.h, which is above it"
plant service/Messages.h '#  include "service/text/Text.h"' \
  "service/Messages.h: includes service/text/Text.h, which is above it"
plant tools/sandbox/page/Html.cpp '#include "app/MainWindow.h"' \
  "tools/sandbox/page/Html.cpp: includes app/MainWindow.h; tools/sandbox/ does not use app/"
echo "the include layers hold, and each planted upward include was found"
