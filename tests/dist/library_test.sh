#!/usr/bin/env bash
# The service library as a program outside this repository gets it:
# installed (library and dev components) into a scratch prefix, its public
# headers free of libcurl and libxml2 and of anything not installed, each
# example of examples/ built against the installed tree with
# find_package(Korvane) and with pkg-config, and run against korvane-sandbox
# on a free port of 127.0.0.1: send-text (and its --version against
# pkg-config's), send-threads, and send-careful through the sandbox as its
# HTTP proxy and on each kind of failure the sandbox can rehearse.
#
#   library_test.sh BUILD_DIR SOURCE_DIR SANDBOX CXX
set -uo pipefail
build=$1 source=$2 sandbox=$3 cxx=$4
scratch=$(mktemp -d)
sandbox_pid=
trap '[[ -n $sandbox_pid ]] && kill "$sandbox_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
failed=0
fail() {
    echo "$@"
    failed=1
}

prefix=$scratch/prefix
for component in library dev; do
    cmake --install "$build" --prefix "$prefix" --component "$component" >"$scratch/install.log" 2>&1 ||
        { cat "$scratch/install.log"; exit 1; }
done
[[ -d $prefix/include/korvane ]] || { echo "no include/korvane installed"; exit 1; }

# Public headers include only each other and the standard library.
if grep -n '#include' "$prefix"/include/korvane/*.h | grep -v '#include "korvane/' | grep -v '#include <[a-z_]*>$'; then
    fail "a public header includes something other than korvane/ and standard headers"
fi
# Each compiles on its own.
for header in "$prefix"/include/korvane/*.h; do
    echo "#include <korvane/$(basename "$header")>" |
        "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -I"$prefix/include" -x c++ - ||
        fail "korvane/$(basename "$header") does not compile on its own"
done

declare -A sources
examples=(send-text send-careful send-threads)
# Beside a global `struct soap` (as gSOAP declares it): tests/dist/global-soap.
sources=([send-text]=examples [send-careful]=examples [send-threads]=examples [global-soap]=tests/dist)
examples+=(global-soap)
pc_dir=$(dirname "$(find "$prefix" -name korvane.pc)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs korvane) || fail "pkg-config does not know korvane"
libdir=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=libdir korvane)
modversion=$(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion korvane)
for example in "${examples[@]}"; do
    # With find_package, as the example's CMakeLists.txt says.
    if ! { cmake -S "$source/${sources[$example]}/$example" -B "$scratch/$example-cmake" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" >"$scratch/cmake.log" 2>&1 &&
        cmake --build "$scratch/$example-cmake" >>"$scratch/cmake.log" 2>&1; }; then
        cat "$scratch/cmake.log"
        fail "$example does not build with find_package(Korvane)"
    fi
    # With pkg-config.
    # shellcheck disable=SC2086 # the flags are words
    "$cxx" -std=c++20 -Wall -Wextra -Werror "$source/${sources[$example]}/$example/main.cpp" $flags \
        -o "$scratch/$example-pc" || fail "$example does not build with pkg-config"
done

# The sandbox on a free port; it names its endpoint in its first line.
printf '%s\n' demo >"$scratch/password"
"$sandbox" --port 0 --balance 1000 >"$scratch/sandbox.out" 2>&1 &
sandbox_pid=$!
endpoint=
for _ in $(seq 200); do
    endpoint=$(sed -n 's|^korvane-sandbox listening on \(http://127\.0\.0\.1:[0-9]*/send\.asmx\)$|\1|p' "$scratch/sandbox.out")
    [[ -n $endpoint ]] && break
    kill -0 "$sandbox_pid" 2>/dev/null || break
    sleep 0.05
done
[[ -n $endpoint ]] || { cat "$scratch/sandbox.out"; echo "korvane-sandbox did not start"; exit 1; }
base=${endpoint%/send.asmx}
faults() { curl -sf -X POST -H 'Content-Type: application/json' -d "$1" "$base/api/v1/faults" >/dev/null; }

# Runs one built example (the installed library on the loader's path for
# the pkg-config build, which carries no rpath) with the account's password
# file; the environment's proxy variables cleared, NAME=value pairs added.
run() {
    local program=$1
    shift
    env -u http_proxy -u https_proxy -u all_proxy -u no_proxy -u HTTP_PROXY -u HTTPS_PROXY \
        -u ALL_PROXY -u NO_PROXY LD_LIBRARY_PATH="$libdir" KORVANE_PASSWORD_FILE="$scratch/password" \
        "$program" "$@"
}
# expect STATUS OUTPUT-PATTERN PROGRAM [NAME=value ...] -- ARGS
expect() {
    local status=$1 pattern=$2 program=$3 out code
    shift 3
    local vars=()
    while [[ $1 != -- ]]; do vars+=("$1"); shift; done
    shift
    out=$(run env "${vars[@]}" "$program" "$@" 2>&1)
    code=$?
    # shellcheck disable=SC2053 # the expected output is a glob pattern
    [[ $code == "$status" && $out == $pattern ]] ||
        fail "$(basename "$program") ${vars[*]} $*: status $code, '$out' (expected $status, '$pattern')"
}

built() { [[ $1 == cmake ]] && echo "$scratch/$2-cmake/$2" || echo "$scratch/$2-pc"; }
for build in cmake pc; do
    text=$(built $build send-text) careful=$(built $build send-careful) threads=$(built $build send-threads)
    [[ -f $text && -f $careful && -f $threads ]] || continue
    # The installed library, not one of the build tree.
    used=$(LD_LIBRARY_PATH=$libdir ldd "$text" | awk '/libkorvane/ {print $3}')
    [[ $used == "$libdir"/libkorvane.so.* ]] || fail "$text loads '$used', not the installed library"
    expect 0 "libkorvane $modversion (compiled against $modversion)" "$text" -- --version
    expect 0 "OK JobId=*" "$text" -- "$endpoint" demo +491701234567 Hallo
    expect 0 "libkorvane $modversion*OK JobId=*" "$(built $build global-soap)" -- "$endpoint" demo +491701234567 Hallo
    expect 0 "12 of 12 sent" "$threads" -- "$endpoint" demo +491701234567 4 3
    # Through the sandbox as the HTTP proxy, to a host that only the proxy knows.
    expect 0 "OK JobId=*" "$careful" http_proxy="$base" -- \
        http://gateway.example/send.asmx demo +491701234567 Hallo
    expect 3 "refused by the gateway: *" "$careful" KORVANE_PASSWORD=wrong KORVANE_PASSWORD_FILE= -- \
        "$endpoint" demo +491701234567 Hallo
    faults '{"status": 503}'
    expect 5 "HTTP status 503: *" "$careful" -- "$endpoint" demo +491701234567 Hallo
    faults '{"status": null, "latency": 5000}'
    expect 4 "out of time: *may have been sent*" "$careful" KORVANE_MAX_TIME=1 -- \
        "$endpoint" demo +491701234567 Hallo
    curl -sf -X DELETE "$base/api/v1/faults" >/dev/null
    # A port nobody listens on: the connection is refused before anything is sent.
    expect 1 "transport: *not sent: safe to send again" "$careful" -- \
        http://127.0.0.1:1/send.asmx demo +491701234567 Hallo
done
exit $failed
