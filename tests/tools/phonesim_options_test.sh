#!/usr/bin/env bash
# phonesim's command line: an SVN over the whole 16-bit range is taken (the example software's is 0x123),
# one above it is a setup error.
# Usage: phonesim_options_test.sh PHONESIM
set -euo pipefail
phonesim="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
exit_status() {  # exit_status EXPECTED SVN: phonesim's exit status with that --svn and a short time limit
  local status=0
  "$phonesim" --link "$work/phone" --svn "$2" --time-limit 0.2 > /dev/null 2> "$work/err" || status=$?
  if [ "$status" -eq "$1" ]; then echo "ok: --svn $2 exits $1"; else
    echo "FAILED: --svn $2 exits $status, not $1"; cat "$work/err"; failures=$((failures + 1)); fi
}
exit_status 2 10        # set up, ended by the time limit
exit_status 2 123
exit_status 2 0xFFFF
exit_status 3 10000
exit_status 3 12G
[ "$failures" -eq 0 ] && echo "all checks passed"
