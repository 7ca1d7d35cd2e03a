#!/usr/bin/env bash
# phonesim's command line: an SVN over the whole 16-bit range is taken (the example software's is 0x123),
# one above it is a setup error; so is a command line the parser refuses (status 3, as the manual page
# says); --version and --help end with 0.
# Usage: phonesim_options_test.sh PHONESIM VERSION
set -euo pipefail
phonesim="$1"
version="$2"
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

command_status() {  # command_status EXPECTED ARGUMENTS...: phonesim's exit status for that command line
  local expected="$1" status=0
  shift
  "$phonesim" "$@" > "$work/out" 2> "$work/err" || status=$?
  if [ "$status" -eq "$expected" ]; then echo "ok: phonesim $* exits $expected"; else
    echo "FAILED: phonesim $* exits $status, not $expected"; cat "$work/err"; failures=$((failures + 1)); fi
}
command_status 3                                      # --link missing
command_status 3 --link "$work/phone" --no-such-option
command_status 3 --link "$work/phone" --model Q99      # refused by the option's check
command_status 3 --link "$work/phone" --voltage many   # not a number
command_status 0 --help
command_status 0 --version
if [ "$(cat "$work/out")" = "phonesim $version" ]; then echo "ok: --version prints phonesim $version"; else
  echo "FAILED: --version prints \"$(cat "$work/out")\""; failures=$((failures + 1)); fi
[ "$failures" -eq 0 ] && echo "all checks passed"
