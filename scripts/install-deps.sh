#!/usr/bin/env bash
# Installs the Debian packages Korvane needs to build, run and test, when any
# is missing. Needs root (or sudo) only when something has to be installed.
# xvfb and xdotool serve the window's start-up benchmark (tests/bench/startup.sh).
# With --ci, also what .ci/run needs beyond the test command: clang with its
# sanitizer and libFuzzer runtimes, llvm-symbolizer, clang-format,
# clang-tidy, shellcheck, and libabigail's abidw and abidiff for the ABI check.
# With --bench, also nginx: the fixed-answer yardstick of
# tests/bench/sandbox.sh (the test command does not need it).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins fonts-liberation
  libcurl4-openssl-dev libxml2-dev curl
  libmicrohttpd-dev libsqlite3-dev nlohmann-json3-dev
  libgtest-dev libssl-dev openssl
  gsoap libgsoap-dev
  python3 python3-spyne python3-lxml python3-zeep
  locales
  chromium
  librsvg2-bin
  desktop-file-utils appstream lintian bash-completion zsh dpkg-dev file groff-base man-db
  doxygen iproute2
  xvfb xdotool
)
for option in "$@"; do
  case "$option" in
    --ci) packages+=(clang-14 libclang-rt-14-dev llvm-14 clang-format-14 clang-tidy-14 shellcheck abigail-tools) ;;
    --bench) packages+=(nginx) ;;
    *) echo "usage: $0 [--ci] [--bench]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing packages, and sudo is not there to install them. As root, run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
