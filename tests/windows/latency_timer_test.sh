#!/usr/bin/env bash
# The Windows updatetool-cli.exe under Wine against a phone behind a modelled USB adapter on COM3, whose
# latency timer the registry keeps among the port's device parameters (entries this test makes, as an
# adapter's driver files them):
#  - timer 16 ms: before the transfer the tool names the timer and the Device Manager's fix, and the
#    transfer's first blocks show the adapter holding the answers back (both as --json events);
#  - timer 1 ms: nothing is said.
#
#   tests/windows/latency_timer_test.sh LINUX_BUILD WINDOWS_BUILD
#
# WINEPREFIX, when set, is used (its port mapping changed, the test's registry entries removed at the
# end); otherwise a scratch prefix is made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

source "$root/scripts/lib/wine.sh"
wine_test_builds "$@"

device_key='HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\VID_0403+PID_6001+UT000001A\0000'
remove_entries() { "$WINE" reg delete "$device_key" /f >/dev/null 2>&1 || true; }
trap 'remove_entries; wine_workspace_end' EXIT

fail_details() { sed 's/^/  out: /' "$work/stdout.txt" || true; }

# 64 KiB: a transfer of about a thousand blocks, far more than the judgement of the first ones needs.
example_software "$pack" 64 "$work/q83.xbi"
example_container "$windows_build/cli/updatetool-cli.exe" "$work/updatetool-cli.exe"

# One update with the adapter's timer at MS, in the registry and in the modelled cable.
update() {
  local ms="$1"
  remove_entries
  "$WINE" reg add "$device_key\\Device Parameters" /v PortName /t REG_SZ /d COM3 /f >/dev/null 2>&1
  "$WINE" reg add "$device_key\\Device Parameters" /v LatencyTimer /t REG_DWORD /d "$ms" /f >/dev/null 2>&1
  rm -f "$work/phone"
  "$phonesim" --link "$work/phone" --time-limit 300 --adapter-latency "$ms" --step-time erase=5 \
    --restart-time 100 > "$work/phonesim.out" 2>&1 &
  sim_pid=$!
  wait_for_files "$work/phone"
  wine_map_ports "COM3=$work/phone"
  status=0
  (cd "$work" && wine_run "$work/updatetool-cli.exe" --accept --json --port COM3 > stdout.txt 2>&1 < /dev/null) || status=$?
  wait "$sim_pid" || true
  sim_pid=""
  tr -d '\r' < "$work/stdout.txt" > "$work/out.json"
}

# The line numbers of the events: the slow adapter's of a source, the first progress of the transfer.
line_of() { grep -n "$1" "$work/out.json" | head -n 1 | cut -d: -f1; }

update 16
setting="$(line_of '"event":"slow-adapter".*"source":"setting"' || true)"
transfer="$(line_of '"event":"slow-adapter".*"source":"transfer"' || true)"
first_block="$(line_of '"event":"progress".*"state":6' || true)"
if [ "$status" -ne 0 ]; then
  fail "16 ms: exit status $status, expected 0"
elif [ -z "$setting" ] || [ -z "$first_block" ] || [ "$setting" -ge "$first_block" ]; then
  fail "16 ms: the registry's timer is not said before the transfer"
elif ! sed -n "${setting}p" "$work/out.json" | grep -q '"latency-timer-ms":16.*Device Manager → Ports (COM & LPT) → the cable'"'"'s port (COM3)'; then
  fail "16 ms: the timer's event lacks the timer or the Device Manager's fix"
elif [ -z "$transfer" ] || [ "$(grep -c '"event":"slow-adapter".*"source":"transfer"' "$work/out.json")" -ne 1 ]; then
  fail "16 ms: the transfer's slow adapter is not said exactly once"
elif ! sed -n "${transfer}p" "$work/out.json" | grep -q 'Latency Timer (msec): 1'; then
  fail "16 ms: the transfer's event lacks the fix"
elif grep -qi 'setserial\|sysfs\|latency_timer' "$work/out.json"; then
  fail "16 ms: Linux advice on Windows"
else
  echo "ok   16 ms latency timer: said before the transfer and from its first blocks"
fi

update 1
if [ "$status" -ne 0 ]; then
  fail "1 ms: exit status $status, expected 0"
elif grep -q '"event":"slow-adapter"' "$work/out.json"; then
  fail "1 ms: a slow adapter is said"
elif ! grep -q '"event":"progress".*"state":6' "$work/out.json"; then
  fail "1 ms: no transfer"
else
  echo "ok   1 ms latency timer: nothing said"
fi

test_summary "windows latency timer test"
