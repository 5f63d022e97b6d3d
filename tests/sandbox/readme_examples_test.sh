#!/usr/bin/env bash
# The sandbox manual's examples run as they stand: every `sh` block of
# doc/sandbox.md, pasted in order into one shell run from the checkout,
# against a sandbox of the test's own on a free port (the manual's 8088
# replaced by it, its build/ folder by the build folder tested). Each command
# must succeed and no answer may be an error.
#
#   readme_examples_test.sh DOC BUILD_DIR SANDBOX
set -uo pipefail
readme=$1 build=$2 sandbox=$3
scratch=$(mktemp -d)
pid=
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

# The blocks, in order.
awk '/^```sh$/ { block = 1; count++; next }
     block && /^```$/ { block = 0; print ""; next }
     block { print }
     END { print "# blocks: " count }' "$readme" >"$scratch/examples.sh"
blocks=$(sed -n 's/^# blocks: //p' "$scratch/examples.sh")
if ((blocks < 3)); then
    echo "found $blocks sh blocks in $readme, expected at least 3"
    exit 1
fi

mkfifo "$scratch/out"
"$sandbox" --port 0 >"$scratch/out" 2>"$scratch/err" &
pid=$!
exec 3<"$scratch/out"
if ! IFS= read -r -t 30 first <&3; then
    echo "the sandbox did not start:"; cat "$scratch/err"; exit 1
fi
# Keep reading its log, so it never blocks on a full pipe.
cat <&3 >"$scratch/log" &
port=$(sed -n 's|^korvane-sandbox listening on http://127\.0\.0\.1:\([0-9]*\)/send\.asmx$|\1|p' <<<"$first")
[[ -n $port ]] || { echo "unexpected first line: $first"; exit 1; }

sed -e "s|127\.0\.0\.1:8088|127.0.0.1:$port|g" -e "s#\(^\|[ |]\)build/#\1$build/#g" \
    "$scratch/examples.sh" >"$scratch/run.sh"
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
if ! (cd "$(dirname "$readme")/.." && bash -e -o pipefail "$scratch/run.sh") >"$scratch/stdout" 2>&1; then
    echo "the examples failed; ran:"; cat "$scratch/run.sh"; echo "output:"; cat "$scratch/stdout"
    exit 1
fi
failed=0
grep -q '^OK JobId=1001 ' "$scratch/stdout" || { echo "korvane-cli's SendText did not go out"; failed=1; }
if grep -q '"error"' "$scratch/stdout"; then
    echo "an example was refused:"; grep '"error"' "$scratch/stdout"; failed=1
fi
((failed)) && { echo "ran:"; cat "$scratch/run.sh"; echo "output:"; cat "$scratch/stdout"; }
exit $failed
