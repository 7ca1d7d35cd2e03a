#!/usr/bin/env bash
# Runs a Windows test program under Wine with the build tree's own prefix (the cross-compiling emulator
# of the Windows build):
#   wine_exec.sh PREFIX PROGRAM [ARGS...]   runs the program, its exit status is the program's
#   wine_exec.sh PREFIX --setup             only makes the prefix (when it has none yet)
# The prefix is made once, under a lock, so that parallel tests do not make it twice. The Wine server
# is left to end by itself: parallel tests share it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/lib/wine.sh
source "$root/scripts/lib/wine.sh"
prefix="$1"
shift
mkdir -p "$(dirname "$prefix")"
{
  flock 9
  wine_setup "$prefix"
} 9>"$prefix.lock"
if [[ "${1:-}" == "--setup" ]]; then
  exit 0
fi
wine_run "$@"
