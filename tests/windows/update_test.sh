#!/usr/bin/env bash
# The Windows updatetool-cli.exe under Wine against the Linux phonesim, the phone's pseudo-terminal mapped
# as a COM port: whole updates on COM1 and on COM3 (behind the port Wine makes of the machine's own
# /dev/ttyS0, which never answers), `--port COM3`, no phone, the manual update of a broken phone, and a
# sample of faults. Each case checks the exit status, phonesim's verdict on its flash and on the tool's
# streams, and the success update's tool log against the Linux tool's log of the same run.
#
#   tests/windows/update_test.sh LINUX_BUILD WINDOWS_BUILD
#
# WINEPREFIX, when set, is used (and its port mapping changed); otherwise a scratch prefix is made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

source "$root/scripts/lib/wine.sh"
wine_test_builds "$@"

fail_details() {
  if [ -f "$work/$case_name/TavoTest.txt" ]; then sed 's/^/  log: /' "$work/$case_name/TavoTest.txt" | tail -n 25; fi
}

# The example Q83 software cut to 512 KiB: enough for every case, quick through Wine.
example_software "$pack" 512 "$work/q83.xbi"
example_container "$windows_build/cli/updatetool-cli.exe" "$work/updatetool-cli.exe"
example_container "$linux_build/cli/updatetool-cli" "$work/updatetool-cli"

# run_tool COMMAND...: runs the tool in the case's folder with a tool log; sets `status`.
run_tool() {
  touch "$work/$case_name/TavoTest.txt"
  status=0
  (cd "$work/$case_name" && "$@" >stdout.txt 2>&1 </dev/null) || status=$?
}
run_windows() {
  run_tool wine_run "$work/updatetool-cli.exe" "$@"
}

# stop_phone: waits for the phone's end (a phone that stays silent is stopped once the tool has ended)
# and reads its verdict (`flash_equal`, `violations`).
stop_phone() {
  stop_phone_sim
  local report="$work/$case_name/phone.json"
  flash_equal=no
  violations=unknown
  if grep -q '"equal": *true' "$report" 2>/dev/null; then flash_equal=yes; fi
  violations="$(grep -o '"violation_count": *[0-9]*' "$report" 2>/dev/null | grep -o '[0-9]*$' || echo unknown)"
}

expect() {
  local want_status="$1" want_flash="$2"
  if [ "$status" -ne "$want_status" ]; then fail "exit status $status, expected $want_status"; return; fi
  if [ "$violations" != 0 ]; then fail "phonesim counted $violations protocol violations"; return; fi
  if [ "$want_flash" = equal ] && [ "$flash_equal" != yes ]; then fail "the flash does not hold the image"; return; fi
  if [ "$want_flash" = unequal ] && [ "$flash_equal" = yes ]; then fail "the flash holds the image after a failed update"; return; fi
  echo "ok   $case_name (exit $status, $((SECONDS - case_start)) s)"
}

# The lines that differ by nature between the two programs' logs: the date, the program path, the
# operating-system lines, the program file's length, the time of the last line, and the machine's own
# serial ports beside the phone's COM1 (Wine adds those it makes of the machine's devices).
normalise_log() {
  tr -d '\r' < "$1" | awk '
    NR == 1 { print "<date>"; next }
    /^[0-9]+\.RegName: .*Value:COM([2-9]|1[0-2])$/ || /^COM([2-9]|1[0-2]) identified$/ { next }
    /^Found [0-9]+ COM-Port\(s\)\.$/ { print "Found <n> COM-Port(s)."; next }
    NR == 3 { print "<program>"; next }
    /^Codepage:/ { in_os = 0 }
    in_os { next }
    /^OS/ { print "<operating system>"; in_os = 1; next }
    /^Application File Length:/ { print "<program length>"; next }
    { sub(/^[0-9][0-9]:[0-9][0-9]:[0-9][0-9] READY!!!$/, "<time> READY!!!"); print }'
}

# 1. A whole update on COM1, and the same run with the Linux tool for the log.
start_case_phone linux
run_tool env UPDATETOOL_PORTS="COM1=$work/linux/phone" "$work/updatetool-cli" --accept
stop_phone
expect 0 equal

start_case_phone com1
wine_map_ports "COM1=$work/com1/phone"
run_windows --accept
stop_phone
expect 0 equal
if ! diff <(normalise_log "$work/linux/TavoTest.txt") <(normalise_log "$work/com1/TavoTest.txt") > "$work/log.diff"; then
  fail "the tool log differs from the Linux tool's: $(head -n 20 "$work/log.diff")"
fi
if ! grep -q 'PlatformID: 2' "$work/com1/TavoTest.txt"; then fail "the tool log does not name the Windows platform"; fi

# 2. COM3, with the port Wine makes of the machine's /dev/ttyS0 searched first; then `--port COM3`.
start_case_phone com3
wine_map_ports "COM3=$work/com3/phone"
run_windows --accept
stop_phone
expect 0 equal
grep -q 'Mobile found at COM3' "$work/com3/TavoTest.txt" || fail "the phone was not found at COM3"

start_case_phone port
wine_map_ports "COM3=$work/port/phone"
run_windows --accept --port COM3
stop_phone
expect 0 equal
if grep -q 'AT Request with .* at COM[^3]' "$work/port/TavoTest.txt"; then fail "--port COM3 searched other ports"; fi

case_name=port-missing
mkdir -p "$work/$case_name"
run_windows --accept --port COM9
if [ "$status" -eq 1 ] && grep -q 'COM9 does not exist' "$work/$case_name/stdout.txt"; then
  echo "ok   $case_name (exit 1)"
else
  fail "exit status $status for a port the system does not list: $(cat "$work/$case_name/stdout.txt")"
fi

# 3. No phone on the port: exit 3, nothing written.
start_case_phone none --start-mode off
wine_map_ports "COM1=$work/none/phone"
run_windows --accept
kill "$sim_pid" 2>/dev/null || true
stop_phone
violations=0
expect 3 unequal

# 4. The manual update of a phone whose update broke off (it answers neither AT nor service frames).
start_case_phone manual --start-mode broken
wine_map_ports "COM1=$work/manual/phone"
run_windows --accept --manual COM1
stop_phone
expect 0 equal

# 5. Faults: never a false success.
start_case_phone cable --pull-cable-after 200000
wine_map_ports "COM1=$work/cable/phone"
run_windows --accept
stop_phone
expect 7 unequal

start_case_phone silence --silent-from flash-code
wine_map_ports "COM1=$work/silence/phone"
run_windows --accept
stop_phone
expect 7 unequal

start_case_phone naks --nak software-data#5:2
wine_map_ports "COM1=$work/naks/phone"
run_windows --accept
stop_phone
expect 0 equal

test_summary "windows update test"
