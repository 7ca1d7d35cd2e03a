#!/usr/bin/env bash
# The sleep lock of the Windows updatetool-cli.exe under Wine, against the Linux phonesim: the program
# asks the system to stay awake (the thread execution state ES_CONTINUOUS | ES_SYSTEM_REQUIRED) while the
# update must not be interrupted and gives that back (ES_CONTINUOUS) at every end. Wine's ntdll traces
# each call (WINEDEBUG=warn+ntdll) into the program's output, in order with the program's --json lines,
# so each case checks which calls came, from which thread, and between which wizard states: a whole
# update, a failed initialisation, a cable pulled during the transfer, and Ctrl-C twice on the console
# during the erase (the second ends the program).
#
#   tests/windows/sleep_lock_test.sh LINUX_BUILD WINDOWS_BUILD
#
# WINEPREFIX, when set, is used (and its port mapping changed); otherwise a scratch prefix is made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

source "$root/scripts/lib/wine.sh"
wine_test_builds "$@"
export WINE

fail_details() {
  if [ -f "$work/$case_name/out.txt" ]; then
    calls_and_states "$work/$case_name/out.txt" | sed 's/^/  seen: /'
    tail -n 5 "$work/$case_name/out.txt" | cut -c1-200 | sed 's/^/  out: /'
  fi
}

example_software "$pack" 512 "$work/q83.xbi"
example_container "$windows_build/cli/updatetool-cli.exe" "$work/updatetool-cli.exe"

# start_phone CASE [phonesim options...]: a phone on a fresh pseudo-terminal, mapped as COM1.
start_phone() {
  start_case_phone "$@"
  wine_map_ports "COM1=$work/$case_name/phone"
}

# The program's output as one line of words: `hold` and `release` for the calls, and the name of each
# wizard state the program showed (a state shown twice in a row counts once).
calls_and_states() {
  tr -d '\r' < "$1" | sed -n -E \
    -e 's/^[0-9a-f]+:warn:ntdll:NtSetThreadExecutionState \(0x80000001,.*/hold/p' \
    -e 's/^[0-9a-f]+:warn:ntdll:NtSetThreadExecutionState \(0x80000000,.*/release/p' \
    -e 's/^[0-9a-f]+:warn:ntdll:NtSetThreadExecutionState \((0x[0-9a-f]+),.*/asked \1/p' \
    -e 's/^\{"event":"state","name":"([a-z-]+)".*/\1/p' | uniq | paste -s -d ' '
}

# expect STATUS PATTERN: the exit status, every call from one thread, and the calls among the states
# matching the extended regular expression PATTERN (the whole line).
expect() {
  local out="$work/$case_name/out.txt" seen threads
  if [ "$status" -ne "$1" ]; then fail "exit status $status, expected $1"; return; fi
  threads="$(wine_sleep_calls "$out" | cut -d ' ' -f 1 | sort -u | wc -l)"
  if [ "$threads" -ne 1 ]; then fail "the calls come from $threads threads: $(wine_sleep_calls "$out" | paste -s -d ,)"; return; fi
  seen="$(calls_and_states "$out")"
  if ! [[ "$seen" =~ ^$2$ ]]; then fail "calls and states: $seen"; return; fi
  echo "ok   $case_name (exit $status): $seen"
}

# The states before the phone is found; the update's states.
before='( language-choice| connect-instructions| looking-for-mobile)+'
update='( mobile-found| erase-flash| transferring-software| testing-software)+'

# 1. A whole update: held during the initialisation and from "mobile found" to the test of the new
# software, released before the language choice and before the last screen.
start_phone update
status=0
(cd "$work/update" && WINEDEBUG=warn+ntdll wine_run "$work/updatetool-cli.exe" --accept --json > out.txt 2>&1 </dev/null) ||
  status=$?
stop_phone_sim
expect 0 "hold initialisation release$before hold$update release ready"
grep -q '"equal": *true' "$work/update/phone.json" || fail "the flash does not hold the image"

# 2. No update container: the initialisation fails, and the lock goes with it.
case_name=init
mkdir -p "$work/init"
status=0
(cd "$work/init" && WINEDEBUG=warn+ntdll wine_run "$windows_build/cli/updatetool-cli.exe" --accept --json > out.txt 2>&1 \
  </dev/null) || status=$?
expect 2 "hold initialisation release ready"

# 3. The cable pulled during the transfer: the update fails (exit 7), the lock is released.
start_phone pulled --pull-cable-at software-data#200
status=0
(cd "$work/pulled" && WINEDEBUG=warn+ntdll wine_run "$work/updatetool-cli.exe" --accept --json > out.txt 2>&1 </dev/null) ||
  status=$?
stop_phone_sim
expect 7 "hold initialisation release$before hold$update release ready"

# 4. Ctrl-C twice on the console during a slow erase: the first is refused, the second ends the program
# (exit 130) at once; the lock is released before it ends.
start_phone interrupted --step-time erase=1000
status=0
(cd "$work/interrupted" &&
  WINEDEBUG=warn+ntdll python3 "$root/tests/windows/console_ctrl_c.py" out.txt '"name":"erase-flash"' 2 \
    sh -c 'exec "$WINE" "$0" --accept --json > out.txt 2>&1' "$work/updatetool-cli.exe") || status=$?
stop_phone_sim
grep -q '"text":"Interrupted."' "$work/interrupted/out.txt" || fail "the second Ctrl-C did not end the program"
expect 130 "hold initialisation release$before hold( mobile-found)? erase-flash release"

test_summary "windows sleep lock test"
