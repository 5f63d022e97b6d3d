#!/usr/bin/env bash
# The Debian packages, built by CPack from the build folder and unpacked into
# a scratch folder (dpkg -x: nothing is installed on the machine). Checks
# the program package's file list, that the unpacked korvane-cli runs, the
# desktop entry and AppStream metainfo with their validators, that
# bash-completion finds the completion where the package puts it, and that
# the binaries carry the hardening flags; the file lists and control fields
# of the library's runtime and -dev packages; and lintian on all three.
# Quiet, too: CPack warns of nothing, every man page renders without a
# groff warning, and a whole install removed as the README says leaves no
# empty folder of ours.
#
#   package_test.sh BUILD_DIR DESKTOP_ID VERSION CONFIG
set -uo pipefail
build=$1 id=$2 version=$3 config=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
    echo "$@"
    failed=1
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    exit 1
fi
if grep -i 'CPack Warning' -A3 "$scratch/cpack.log"; then
    fail "CPack warns while it builds the packages"
fi
debs=("$scratch"/out/korvane_"$version"_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || { ls "$scratch/out"; echo "no korvane_${version}_ARCH.deb"; exit 1; }

root=$scratch/root
dpkg-deb -x "$deb" "$root" || exit 1

# Every file, and nothing else.
expected=$(sort <<EOF_FILES
usr/bin/korvane
usr/bin/korvane-cli
usr/bin/korvane-sandbox
usr/share/applications/$id.desktop
usr/share/bash-completion/completions/korvane-cli
usr/share/doc/korvane/changelog.gz
usr/share/doc/korvane/copyright
usr/share/icons/hicolor/16x16/apps/$id.png
usr/share/icons/hicolor/22x22/apps/$id.png
usr/share/icons/hicolor/24x24/apps/$id.png
usr/share/icons/hicolor/32x32/apps/$id.png
usr/share/icons/hicolor/48x48/apps/$id.png
usr/share/icons/hicolor/64x64/apps/$id.png
usr/share/icons/hicolor/128x128/apps/$id.png
usr/share/icons/hicolor/256x256/apps/$id.png
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/korvane/Send.wsdl
usr/share/man/man1/korvane-cli.1.gz
usr/share/man/man1/korvane-sandbox.1.gz
usr/share/man/man1/korvane.1.gz
usr/share/metainfo/$id.metainfo.xml
usr/share/zsh/vendor-completions/_korvane-cli
EOF_FILES
)
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [[ $actual != "$expected" ]]; then
    fail "The package's files differ from the expected list (< expected, > packed):"
    diff <(echo "$expected") <(echo "$actual")
fi

# The package's control fields.
for field in Package:korvane "Version:$version" Section:net; do
    value=$(dpkg-deb -f "$deb" "${field%%:*}")
    [[ $value == "${field#*:}" ]] || fail "${field%%:*} is '$value', not '${field#*:}'"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libcurl4 libxml2 libqt6widgets6; do
    [[ $depends == *"$library "* ]] || fail "Depends ($depends) lacks $library"
done
# The window cannot start without Qt's platform plugins, which no library
# it links pulls in: a recommendation is not enough.
[[ ", $depends," == *", qt6-qpa-plugins,"* ]] || fail "Depends ($depends) lacks qt6-qpa-plugins"

# The man pages name the files under the prefix they were installed to:
# /usr in the package, any other with cmake --install.
grep -q '^\.I /usr/share/korvane/Send\.wsdl$' <(zcat "$root/usr/share/man/man1/korvane.1.gz") ||
    fail "the packed korvane(1) does not name /usr/share/korvane/Send.wsdl"
# The man pages' own install script: a whole install would replace the
# build folder's install_manifest.txt, which a user may keep to uninstall.
cmake -DCMAKE_INSTALL_PREFIX="$scratch/prefix" -P "$build/dist/man/cmake_install.cmake" \
    >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "cmake --install failed"; }
for page in korvane korvane-cli; do
    grep -q "^\.I $scratch/prefix/share/korvane/Send\.wsdl\$" <(zcat "$scratch/prefix/share/man/man1/$page.1.gz") ||
        fail "$page(1) installed under $scratch/prefix does not name the Send.wsdl there"
done

# As lintian renders them (its groff-message check), packed and installed
# under a longer prefix.
for page in "$root"/usr/share/man/man1/*.1.gz "$scratch"/prefix/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man --warnings on ${page#"$scratch"/}: $warnings"
done

# The whole install into a folder of its own, then the README's removal. The
# install writes the build folder's install_manifest.txt, which is the
# user's: it is put back as it was.
manifest=$build/install_manifest.txt
[[ -f $manifest ]] && cp -p "$manifest" "$scratch/manifest.kept"
if cmake --install "$build" --prefix "$scratch/whole" >"$scratch/install.log" 2>&1; then
    xargs -d '\n' rm -f -- <"$manifest"
    xargs -d '\n' dirname -- <"$manifest" | sort -ru | grep -i korvane |
        xargs -r -d '\n' rmdir --ignore-fail-on-non-empty --
    left=$(find "$scratch/whole" -ipath '*korvane*' -type d -empty)
    [[ -z $left ]] || fail "the install removed as the README says leaves empty folders: $left"
    left=$(find "$scratch/whole" -not -type d)
    [[ -z $left ]] || fail "the install removed as the README says leaves files: $left"
else
    cat "$scratch/install.log"
    fail "cmake --install of the whole build failed"
fi
if [[ -f $scratch/manifest.kept ]]; then
    cp -p "$scratch/manifest.kept" "$manifest"
else
    rm -f "$manifest"
fi

out=$("$root/usr/bin/korvane-cli" --version) || fail "the unpacked korvane-cli --version failed"
[[ $out == "korvane-cli $version" ]] || fail "the unpacked korvane-cli --version says '$out'"

desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate failed"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop" || fail "the desktop entry's Icon is not $id"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >"$scratch/as.log" 2>&1 ||
    { cat "$scratch/as.log"; fail "appstreamcli validate failed"; }
# The tree as a whole: metainfo, the desktop entry it launches and its icons.
appstreamcli validate-tree --no-net "$root" >"$scratch/as.log" 2>&1 ||
    { cat "$scratch/as.log"; fail "appstreamcli validate-tree failed"; }

# bash-completion loads a command's completion from XDG_DATA_DIRS when the
# command is first completed.
loaded=$(XDG_DATA_DIRS=$root/usr/share PATH=$root/usr/bin:$PATH bash -c '
    source /usr/share/bash-completion/bash_completion
    __load_completion korvane-cli && complete -p korvane-cli')
[[ $loaded == "complete -F _korvane_cli korvane-cli" ]] ||
    fail "bash-completion does not find the packed completion (got '$loaded')"

# The service library: its runtime package and its -dev package.
major=${version%%.*}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
declare -A library_files=(
    ["libkorvane$major"]="$lib/libkorvane.so.$major
$lib/libkorvane.so.$version
usr/share/doc/libkorvane$major/changelog.gz
usr/share/doc/libkorvane$major/copyright"
    [libkorvane-dev]="$lib/cmake/Korvane/KorvaneConfig.cmake
$lib/cmake/Korvane/KorvaneConfigVersion.cmake
$lib/cmake/Korvane/KorvaneTargets-$config.cmake
$lib/cmake/Korvane/KorvaneTargets.cmake
$lib/libkorvane.so
$lib/pkgconfig/korvane.pc
usr/share/doc/libkorvane-dev/changelog.gz
usr/share/doc/libkorvane-dev/copyright
usr/include/korvane/Version.h
$(cd "$(dirname "$0")/../../include" && find korvane -name '*.h' | sed 's|^|usr/include/|')
$(cd "$build/service/package/reference/html" 2>/dev/null && find . -type f | sed 's|^\./|usr/share/doc/libkorvane-dev/reference/|')")
debs_to_lint=("$deb")
for package in "libkorvane$major" libkorvane-dev; do
    package_deb=("$scratch"/out/"$package"_"$version"_*.deb)
    [[ -f ${package_deb[0]} ]] || { fail "no ${package}_${version}_ARCH.deb"; continue; }
    debs_to_lint+=("${package_deb[0]}")
    unpacked=$scratch/$package
    dpkg-deb -x "${package_deb[0]}" "$unpacked" || { fail "$package does not unpack"; continue; }
    actual=$(cd "$unpacked" && find . -type f -o -type l | sed 's|^\./||' | sort)
    expected=$(sort <<<"${library_files[$package]}")
    if [[ $actual != "$expected" ]]; then
        fail "$package's files differ from the expected list (< expected, > packed):"
        diff <(echo "$expected") <(echo "$actual")
    fi
done
dev_depends=$(dpkg-deb -f "$scratch"/out/libkorvane-dev_"$version"_*.deb Depends)
[[ $dev_depends == "libkorvane$major (= $version)" ]] || fail "libkorvane-dev Depends is '$dev_depends'"
shlibs=$(dpkg-deb --ctrl-tarfile "$scratch"/out/libkorvane"$major"_"$version"_*.deb | tar -xO ./shlibs)
[[ $shlibs == "libkorvane $major libkorvane$major (= $version)" ]] || fail "shlibs is '$shlibs'"

# Errors and warnings fail; the other tags are shown. Of the informational
# ones, the binaries' hardening must not be among them.
for package_deb in "${debs_to_lint[@]}"; do
    lintian -I --fail-on error,warning --tag-display-limit 0 "$package_deb" >"$scratch/lintian.log" 2>&1
    status=$?
    grep -v '^running with root privileges is not recommended!$' "$scratch/lintian.log"
    [[ $status -eq 0 ]] || fail "lintian reports errors or warnings on $(basename "$package_deb")"
    if grep -E 'hardening-no-(fortify-functions|bindnow|relro|pie)' "$scratch/lintian.log" >/dev/null; then
        fail "lintian finds binaries built without the hardening flags in $(basename "$package_deb")"
    fi
done
# What lintian infers, read from the binaries themselves: bound at start
# with read-only relocations, position-independent, with the stack
# protector and fortified libc calls.
for program in korvane korvane-cli korvane-sandbox; do
    binary=$root/usr/bin/$program
    headers=$(readelf -W --dynamic --program-headers --file-header "$binary")
    [[ $headers == *GNU_RELRO* ]] || fail "$program has no read-only relocations"
    [[ $headers =~ FLAGS(_1)?[^$'\n']*NOW ]] || fail "$program is not bound at start (-z now)"
    [[ $headers == *"DYN (Position-Independent Executable"* ]] || fail "$program is not PIE"
    symbols=$(readelf -W --dyn-syms "$binary")
    [[ $symbols == *__stack_chk_fail* ]] || fail "$program has no stack protector"
    # No pipe into grep -q: under pipefail its early exit would fail the
    # writer with SIGPIPE whenever the match comes early.
    fortified=$(grep -v __stack_chk <<<"$symbols")
    grep -Eq ' __[a-z0-9_]+_chk(@| |$)' <<<"$fortified" ||
        fail "$program calls no fortified libc function"
done
exit $failed
