#!/bin/sh
# Runs a test program in a network of its own: a new network namespace with
# only its loopback interface, up. A server the program starts on every
# address (0.0.0.0) is then reachable from nowhere but the program itself.
# Exits 77 (the test is skipped) where the system gives no such namespace.
set -eu
if ! command -v ip >/dev/null 2>&1 || ! unshare -rn true 2>/dev/null; then
  echo "skipped: no network namespace of its own here (unshare -rn, ip)" >&2
  exit 77
fi
exec unshare -rn sh -c 'ip link set lo up && exec "$@"' own-network "$@"
