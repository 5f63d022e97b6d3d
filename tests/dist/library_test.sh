#!/usr/bin/env bash
# The service library as a program outside this repository gets it:
# installed (library and dev components) into a scratch prefix, its public
# headers free of libcurl and libxml2 and of anything not installed, the
# example examples/send-text built against the installed tree with
# find_package(Korvane) and with pkg-config, and both builds sending one SMS
# to korvane-sandbox on a free port of 127.0.0.1.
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

# With find_package, as the example's CMakeLists.txt says.
if ! { cmake -S "$source/examples/send-text" -B "$scratch/cmake-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" >"$scratch/cmake.log" 2>&1 &&
    cmake --build "$scratch/cmake-build" >>"$scratch/cmake.log" 2>&1; }; then
    cat "$scratch/cmake.log"
    fail "the example does not build with find_package(Korvane)"
fi

# With pkg-config.
pc_dir=$(dirname "$(find "$prefix" -name korvane.pc)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs korvane) || fail "pkg-config does not know korvane"
# shellcheck disable=SC2086 # the flags are words
"$cxx" -std=c++20 "$source/examples/send-text/main.cpp" $flags -o "$scratch/send-text-pc" ||
    fail "the example does not build with pkg-config"
libdir=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=libdir korvane)

# The sandbox on a free port; it names its endpoint in its first line.
"$sandbox" --port 0 >"$scratch/sandbox.out" 2>&1 &
sandbox_pid=$!
endpoint=
for _ in $(seq 200); do
    endpoint=$(sed -n 's|^korvane-sandbox listening on \(http://127\.0\.0\.1:[0-9]*/send\.asmx\)$|\1|p' "$scratch/sandbox.out")
    [[ -n $endpoint ]] && break
    kill -0 "$sandbox_pid" 2>/dev/null || break
    sleep 0.05
done
[[ -n $endpoint ]] || { cat "$scratch/sandbox.out"; echo "korvane-sandbox did not start"; exit 1; }

for program in "$scratch/cmake-build/send-text" "$scratch/send-text-pc"; do
    [[ -x $program ]] || continue
    # The installed library, not one of the build tree.
    used=$(LD_LIBRARY_PATH=$libdir ldd "$program" | awk '/libkorvane/ {print $3}')
    [[ $used == "$libdir"/libkorvane.so.* ]] || fail "$program loads '$used', not the installed library"
    out=$(LD_LIBRARY_PATH=$libdir "$program" "$endpoint" demo demo +491701234567 Hallo 2>&1)
    [[ $out == "OK JobId="* ]] || fail "$program answered '$out'"
done
exit $failed
