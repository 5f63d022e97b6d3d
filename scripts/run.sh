#!/usr/bin/env bash
# Installs what is missing, builds, starts korvane-sandbox (the local
# stand-in for the gateway) on 127.0.0.1 and opens the window wired to it:
# "Senden" with user demo, password demo shows the sandbox's answer, and the
# message appears below and on the sandbox's page. Closing the window stops
# the sandbox. Without a display, it says how to try it with korvane-cli.
#
# The window always talks to the gateway address it was built with, so it is
# pointed at the sandbox through http_proxy, for its process alone; the
# sandbox answers requests for that address as a proxy would.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" korvane korvane-cli korvane-sandbox

sandbox="$build/tools/sandbox/korvane-sandbox"
cli="$build/tools/cli/korvane-cli"
window="$build/app/korvane"
preferred_port=8088

log=$(mktemp "${TMPDIR:-/tmp}/korvane-sandbox.XXXXXX")
sandbox_pid=""
tail_pid=""
stop_sandbox() {
  for pid in $sandbox_pid $tail_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$log"
}
trap stop_sandbox EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts the sandbox on port $1 and waits for its first line, which names
# the port it listens on. Fails when it ends before that (port taken).
start_sandbox() {
  : >"$log"
  "$sandbox" --port "$1" >"$log" 2>&1 &
  sandbox_pid=$!
  until head -n 1 "$log" | grep -q '^korvane-sandbox listening on '; do
    if ! kill -0 "$sandbox_pid" 2>/dev/null; then
      wait "$sandbox_pid" 2>/dev/null || true
      sandbox_pid=""
      return 1
    fi
    sleep 0.1
  done
}

if ! start_sandbox "$preferred_port"; then
  echo "Port $preferred_port is taken; korvane-sandbox takes a free one instead."
  start_sandbox 0 || { cat "$log" >&2; exit 1; }
fi
endpoint=$(head -n 1 "$log" | sed 's/^korvane-sandbox listening on //')
port=$(printf '%s\n' "$endpoint" | sed 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|')
# The sandbox's lines (one per request) appear here as they come.
tail -n +1 -f --pid="$sandbox_pid" "$log" &
tail_pid=$!

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot open; try the sandbox with korvane-cli:"
  echo "  printf '%s' demo | $cli --endpoint $endpoint SendText User=demo Password=@- Recipient=+491701234567 SMSText=Hallo"
  echo "  printf '%s' demo | $cli --endpoint $endpoint QueryBalance User=demo Password=@-"
  echo "Messages received: http://127.0.0.1:$port/ - Ctrl-C stops the sandbox."
  wait "$sandbox_pid"
  exit 0
fi

echo "Opening the window; log in as user demo, password demo. Messages received: http://127.0.0.1:$port/"
# Only the window's process gets the proxy setting; other proxy variables
# are cleared for it so that none of them sends the request elsewhere.
env -u HTTPS_PROXY -u https_proxy -u ALL_PROXY -u all_proxy -u NO_PROXY -u no_proxy \
  -u HTTP_PROXY http_proxy="http://127.0.0.1:$port" "$window" || true
