#!/usr/bin/env bash
# The Windows updatetool-cli.exe under Wine in station mode: two phones' pseudo-terminals mapped as COM3
# and COM4, updated at once, each by its own child process; COM4's loader refuses the signature. COM3's
# phone gets the whole image with no violation, COM4 ends with the update's failure; exit status 7, the
# summary report, and a tool log for each port beside TavoTest.txt.
#
#   tests/windows/station_test.sh LINUX_BUILD WINDOWS_BUILD
#
# WINEPREFIX, when set, is used (and its port mapping changed); otherwise a scratch prefix is made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

source "$root/scripts/lib/wine.sh"
wine_test_builds "$@"

failures=0
fail() {
  echo "FAIL $*" >&2
  sed 's/^/  out: /' "$work/stdout.txt" >&2 || true
  failures=$((failures + 1))
}

example_software "$pack" 16 "$work/q83.xbi"
"$pack" container --tool "$windows_build/cli/updatetool-cli.exe" --image "$work/q83.xbi" \
  --key "$root/keys/dev/rsa_private.pem" -o "$work/updatetool-cli.exe" >/dev/null

"$phonesim" --link "$work/phone3" --time-limit 120 --restart-time 100 --imei 358880000000033 \
  --expect-image "$work/q83.xbi" --report "$work/phone3.json" > "$work/phonesim3.out" 2>&1 &
sim_pid=$!
"$phonesim" --link "$work/phone4" --time-limit 120 --restart-time 100 --imei 358880000000044 \
  --signature key:00000001 --refuse-signature > "$work/phonesim4.out" 2>&1 &
sim4_pid=$!
for _ in $(seq 100); do [ -e "$work/phone3" ] && [ -e "$work/phone4" ] && break; sleep 0.1; done
wine_map_ports "COM3=$work/phone3" "COM4=$work/phone4"

touch "$work/TavoTest.txt"
status=0
(cd "$work" && wine_run "$work/updatetool-cli.exe" --station COM3,COM4 --report station.json > stdout.txt 2>&1 \
  < /dev/null) || status=$?
sim_status=0
wait "$sim_pid" || sim_status=$?
sim_pid=""
kill "$sim4_pid" 2>/dev/null || true

out="$(tr -d '\r' < "$work/stdout.txt")"
if [ "$status" -ne 7 ]; then
  fail "exit status $status, expected 7 (COM4's update failed)"
elif [ "$sim_status" -ne 0 ] || ! grep -q '"equal": true' "$work/phone3.json"; then
  fail "COM3's phone: phonesim status $sim_status, or its flash does not hold the image"
elif ! grep -qx 'COM3: updated' <<< "$out" || ! grep -qx 'COM4: failed, exit status 7' <<< "$out"; then
  fail "the ports' results"
elif ! grep -qx '1 of 2 phones updated' <<< "$out"; then
  fail "the count of updated phones"
elif ! python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); sys.exit(0 if [p["updated"] for p in s["phones"]] == [True, False] and s["phones"][1]["imei"] == "358880000000044" else 1)' "$work/station.json"; then
  fail "the report"
elif ! grep -q $'IMEI: 358880000000033\r' "$work/TavoTest-COM3.txt" || ! grep -q $'IMEI: 358880000000044\r' "$work/TavoTest-COM4.txt"; then
  fail "the ports' tool logs"
elif [ -s "$work/TavoTest.txt" ]; then
  fail "the station wrote TavoTest.txt itself"
else
  echo "ok   two phones at once, one refusing the signature (exit $status)"
fi

if [ "$failures" -ne 0 ]; then
  echo "windows station test: $failures case(s) failed" >&2
  exit 1
fi
echo "windows station test: all cases passed"
