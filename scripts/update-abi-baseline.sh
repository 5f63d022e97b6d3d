#!/usr/bin/env bash
# Writes the ABI baseline of libkorvane (service/abi/SONAME.abi) from the
# library as the tree builds it now; commit it with the change that made it.
# Refuses a change that breaks the ABI unless --break is given (before the
# first release, or together with a new SOVERSION). See scripts/check-abi.sh.
#
#   scripts/update-abi-baseline.sh [--break]
exec "$(dirname "$0")/check-abi.sh" --update "$@"
