#!/usr/bin/env bash
# Each program's --version prints "NAME VERSION" and a newline, nothing
# else, with status 0. The window answers --version and --help without a
# display, as a terminal user would call it. All three take -h and -V for
# --help and --version and list them so.
#
#   versions_test.sh VERSION WINDOW CLI SANDBOX
set -uo pipefail
version=$1 window=$2
shift
failed=0
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

for program in "$@"; do
    name=$(basename "$program")
    # The trailing "." keeps the newlines that $(...) would drop.
    out=$("${no_display[@]}" "$program" --version 2>&1; echo ".$?")
    expected="$name $version"$'\n'".0"
    if [[ $out != "$expected" ]]; then
        printf '%s --version gave %q (output, then status), not %q\n' "$name" "$out" "$expected"
        failed=1
    fi
done

# The same short options in all three: -h for --help, -V for --version,
# each listed in --help as "-h, --help" and "-V, --version".
for program in "$@"; do
    name=$(basename "$program")
    help=$("${no_display[@]}" "$program" --help 2>&1)
    for pair in "-h --help" "-V --version"; do
        short=${pair% *} long=${pair#* }
        [[ $help =~ (^|$'\n')" "+"$short, $long " ]] ||
            { echo "$name --help does not list '$short, $long'"; failed=1; }
        a=$("${no_display[@]}" "$program" "$short" 2>&1; echo ".$?")
        b=$("${no_display[@]}" "$program" "$long" 2>&1; echo ".$?")
        [[ $a == "$b" ]] || { printf '%s %s gave %q, %s %q\n' "$name" "$short" "$a" "$long" "$b"; failed=1; }
    done
done

out=$("${no_display[@]}" "$window" --help 2>&1; echo ".$?")
if [[ $out != "Usage: korvane "* || $out != *"--version"* || $out != *$'\n.0' ]]; then
    printf 'korvane --help without a display gave %q\n' "$out"
    failed=1
fi
exit $failed
