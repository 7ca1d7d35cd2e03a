#!/usr/bin/env bash
# The Windows updatetool-cli.exe under Wine on a COM port that the system refuses to open with "access
# denied", its answer when another program holds the port: the phone's pseudo-terminal mapped as COM3.
# The search ends with "no phone" (exit 3) and names the port as in use by another program, with no
# advice about users and groups.
#
#   tests/windows/port_in_use_test.sh LINUX_BUILD WINDOWS_BUILD
#
# WINEPREFIX, when set, is used (and its port mapping changed); otherwise a scratch prefix is made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

source "$root/scripts/lib/wine.sh"
wine_test_builds "$@"

fail_details() { sed 's/^/  out: /' "$work/stdout.txt" || true; }

example_software "$pack" 64 "$work/q83.xbi"
example_container "$windows_build/cli/updatetool-cli.exe" "$work/updatetool-cli.exe"

# A phone that would answer on COM3, were the port free.
"$phonesim" --link "$work/phone" --time-limit 120 > "$work/phonesim.out" 2>&1 &
sim_pid=$!
wait_for_files "$work/phone"
wine_map_ports "COM3=$work/phone"

# Wine keeps no COM port from a second opener, so the system's answer to an open of a port that
# another program holds, "access denied", is made here: the port's device refuses its opener (mode
# 000). The Wine server opens the devices; run by root it goes without the capability that overrides
# file modes.
chmod 000 "$(readlink -f "$work/phone")"
if [ "$(id -u)" -eq 0 ]; then
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  setpriv --bounding-set -dac_override,-dac_read_search "$WINESERVER" -p5
fi

status=0
(cd "$work" && wine_run "$work/updatetool-cli.exe" --accept --port COM3 > stdout.txt 2>&1 < /dev/null) || status=$?

out="$(tr -d '\r' < "$work/stdout.txt")"
if [ "$status" -ne 3 ]; then
  fail "exit status $status, expected 3 (no phone found)"
elif ! grep -qx 'COM3 is in use by another program' <<< "$out"; then
  fail "the port held by another program is not named as in use"
elif grep -qi 'dialout\|usermod\|log in again' <<< "$out"; then
  fail "advice for Linux users on Windows"
else
  echo "ok   port held by another program (exit $status)"
fi

test_summary "windows port-in-use test"
