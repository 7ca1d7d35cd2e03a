#!/usr/bin/env bash
# The Windows updatetool-cli.exe under Wine names the COM ports as the system knows them: `--list-ports`
# (text and JSON) with each port's friendly name and USB ids, from the device manager (a device of the
# class Ports) and from the device keys alone (one without a class); a USB adapter that got COM15, which
# the tool's twelve slots cannot use, is listed as not searched with the fix, `--port COM15` is refused
# with the same fix, and a search that finds no phone names it at its end.
#
#   tests/windows/port_list_test.sh LINUX_BUILD WINDOWS_BUILD
#
# WINEPREFIX, when set, is used (its port mapping and device keys changed); otherwise a scratch prefix
# is made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

source "$root/scripts/lib/wine.sh"
wine_test_builds "$@"

fail_details() { sed 's/^/  out: /' "$work/stdout.txt" || true; }

example_software "$pack" 64 "$work/q83.xbi"
example_container "$windows_build/cli/updatetool-cli.exe" "$work/updatetool-cli.exe"

# The device keys this test makes, taken away again at its end.
enum='HKLM\System\CurrentControlSet\Enum'
remove_keys() {
  "$WINE" reg delete "$enum\\FTDIBUS\\VID_0403+PID_6001+A1B2C3A" /f >/dev/null 2>&1 || true
  "$WINE" reg delete "$enum\\USB\\VID_067B&PID_2303" /f >/dev/null 2>&1 || true
}

# Two switched-off phones (they answer nothing) on pseudo-terminals: COM3 and COM15.
"$phonesim" --link "$work/com3" --start-mode off --time-limit 120 > "$work/com3.out" 2>&1 &
sim_pid=$!
"$phonesim" --link "$work/com15" --start-mode off --time-limit 120 > "$work/com15.out" 2>&1 &
second_sim=$!
trap 'kill "$second_sim" 2>/dev/null || true; remove_keys; wine_workspace_end' EXIT
wait_for_files "$work/com3" "$work/com15"
wine_map_ports "COM3=$work/com3" "COM15=$work/com15"

# The devices behind them, as the system's device keys: an FTDI adapter of the class Ports on COM15,
# and a Prolific cable on COM3 whose key has no class (the device manager does not list it).
ftdi="$enum\\FTDIBUS\\VID_0403+PID_6001+A1B2C3A\\0000"
prolific="$enum\\USB\\VID_067B&PID_2303\\5&2F3C1D&0&2"
reg_add() { "$WINE" reg add "$@" /f >/dev/null 2>&1; }
reg_add "$ftdi" /v FriendlyName /t REG_SZ /d 'USB Serial Port (COM15)'
reg_add "$ftdi" /v ClassGUID /t REG_SZ /d '{4d36e978-e325-11ce-bfc1-08002be10318}'
reg_add "$ftdi\\Device Parameters" /v PortName /t REG_SZ /d COM15
reg_add "$prolific" /v FriendlyName /t REG_SZ /d 'Prolific USB-to-Serial Comm Port (COM3)'
reg_add "$prolific\\Device Parameters" /v PortName /t REG_SZ /d COM3

run() {
  status=0
  (cd "$work" && wine_run "$work/updatetool-cli.exe" "$@" > stdout.txt 2>&1 < /dev/null) || status=$?
  out="$(tr -d '\r' < "$work/stdout.txt")"
}
fix='Device Manager → Ports (COM & LPT) → the port → Properties → Port Settings → Advanced → COM Port Number'

case_name="list"
run --list-ports
expected_com3=$'  COM3  \\\\.\\COM3\n        Prolific USB-to-Serial Comm Port (COM3), USB 067b:2303'
expected_com15=$'Serial ports the tool does not search:\n  COM15 \\\\.\\COM15\n        USB Serial Port (COM15), USB 0403:6001'
if [ "$status" -ne 0 ]; then
  fail "exit status $status"
elif [[ "$out" != *"$expected_com3"* ]]; then
  fail "COM3 is not listed with its friendly name and USB ids"
elif [[ "$out" != *"$expected_com15"* ]]; then
  fail "COM15 is not listed as not searched with its friendly name and USB ids"
elif ! grep -qxF "COM15 is not searched: the tool's port slots end at COM12. Give the port a free number from COM1 to COM12: $fix." <<< "$out"; then
  fail "no fix for COM15"
else
  echo "ok   $case_name"
fi

case_name="list-json"
run --list-ports --json
if [ "$status" -ne 0 ]; then
  fail "exit status $status"
elif ! /usr/bin/python3 - "$work/stdout.txt" <<'EOF'
import json, sys
listing = json.loads(open(sys.argv[1], encoding="utf-8").read())
ports = {port["name"]: port for port in listing["ports"]}
assert listing["event"] == "ports"
assert ports["COM3"]["searched"] and ports["COM3"]["usb-vendor"] == "067b" and ports["COM3"]["usb-product"] == "2303"
assert not ports["COM15"]["searched"] and ports["COM15"]["friendly-name"] == "USB Serial Port (COM15)"
assert "COM Port Number" in ports["COM15"]["not-searched"]
assert [name for name in ports][-1] == "COM15"
assert any(hint.startswith("COM15 is not searched: ") for hint in listing["hints"])
EOF
then
  fail "the JSON listing"
else
  echo "ok   $case_name"
fi

case_name="port-above-12"
run --accept --port COM15
if [ "$status" -ne 1 ]; then
  fail "exit status $status, expected 1"
elif ! grep -qF "COM15 cannot be searched: the tool's port slots end at COM12. Give the port a free number from COM1 to COM12: $fix." <<< "$out"; then
  fail "no fix for --port COM15"
else
  echo "ok   $case_name"
fi

case_name="no-phone"
run --accept
if [ "$status" -ne 3 ]; then
  fail "exit status $status, expected 3 (no phone found)"
elif [ "$(tail -n 1 <<< "$out")" != "COM15 is not searched: the tool's port slots end at COM12. Give the port a free number from COM1 to COM12: $fix." ]; then
  fail "the search's end does not name COM15 and the fix"
else
  echo "ok   $case_name"
fi

test_summary "windows port list test"
