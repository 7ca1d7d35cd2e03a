# Wine for the Windows programs' scripts and tests (sourced, not run).
#
#   source scripts/lib/wine.sh
#   wine_setup [PREFIX]          finds Wine, exports WINEPREFIX (PREFIX, or WINEPREFIX, or a scratch one)
#                                and makes the prefix when it has none yet
#   wine_map_ports COM1=PTY ...  maps pseudo-terminals as COM ports (only these) and restarts Wine so
#                                that its mount manager makes the devices
#   wine_run PROGRAM ARGS...     runs a Windows program ("$WINE" PROGRAM ARGS...)
#   wine_stop                    stops the prefix's Wine server (call it from the caller's EXIT trap)
#   wine_workspace               wine_setup, and a scratch folder `work` that goes at exit, together
#                                with the processes in `sim_pid` and `tool_pid` and the Wine server
#   wine_test_builds LINUX_BUILD WINDOWS_BUILD
#                                a test's start: the two build trees as absolute paths in `linux_build`
#                                and `windows_build`, the Linux `pack` (updatepack) and `phonesim` in
#                                them (missing ones end the test), then wine_workspace
#   example_software PACK KIB OUT.xbi
#                                the example Q83 software cut to KIB KiB, as an image made by PACK
#   example_container TOOL OUT   TOOL with the container of `$work/q83.xbi` appended (signed with the
#                                development key, by `pack`), as OUT
#   wait_for_files PATH...       waits up to 10 s for each PATH to exist (phonesim's link, for one)
#   start_case_phone CASE [PHONESIM OPTIONS...]
#                                a test case's folder `$work/CASE` (`case_name`, `case_start` its start in
#                                SECONDS) with a phone on a fresh pseudo-terminal in it, `phone`, checked
#                                against `$work/q83.xbi` (report `phone.json`, output `phonesim.out`)
#   stop_phone_sim               waits up to 10 s for the phonesim in `sim_pid` to end, stops it then,
#                                and clears `sim_pid`
#   fail MESSAGE                 a test's failed case: counts it in `failures` and says MESSAGE (after
#                                `case_name` when set), then what the test's `fail_details` prints, if it
#                                has one
#   test_summary NAME [WORD]     a test's end: how many cases (or WORDs) failed and exit status 1, or
#                                that all passed
#   wine_sleep_calls FILE        the calls of the thread execution state (the sleep lock) in a program's
#                                output run with WINEDEBUG=warn+ntdll, one line each in order: the
#                                thread and `hold` (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), `release`
#                                (ES_CONTINUOUS) or the value asked for
#
# Needs `scripts/setup.sh --windows`. The Debian package keeps wine64 and wineserver outside the PATH.

wine_setup() {
  local dir
  dir="$(dirname "$(dpkg -L wine64 | grep '/wine64$' | head -n 1)")"
  WINE="$dir/wine64"
  WINESERVER="$dir/wineserver"
  export WINEDEBUG=-all
  if [ -n "${1:-}" ]; then
    export WINEPREFIX="$1"
  elif [ -z "${WINEPREFIX:-}" ]; then
    WINE_SCRATCH="$(mktemp -d)"
    export WINEPREFIX="$WINE_SCRATCH/prefix"
  fi
  if [ ! -d "$WINEPREFIX/drive_c" ]; then
    echo "wine: making the Wine prefix $WINEPREFIX" >&2
    "$WINE" wineboot -i >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1 || true
  fi
}

# Wine lists every value of the Ports key as a serial port, an empty one too: the key is made anew with
# just the ports given. The mount manager reads it when Wine starts, so the server is restarted, and one
# trivial program lets it make the devices before the program under test opens a port.
wine_map_ports() {
  local reg mapping
  reg="$(mktemp --suffix=.reg)"
  {
    echo 'REGEDIT4'
    echo
    echo '[-HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
    echo
    echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
    for mapping in "$@"; do
      echo "\"${mapping%%=*}\"=\"$(readlink -f "${mapping#*=}")\""
    done
  } > "$reg"
  "$WINE" regedit /S "$reg" >/dev/null 2>&1
  rm -f "$reg"
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  "$WINE" cmd /c exit >/dev/null 2>&1
}

wine_run() {
  "$WINE" "$@"
}

wine_stop() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  if [ -n "${WINE_SCRATCH:-}" ]; then rm -rf "$WINE_SCRATCH"; fi
}

wine_workspace() {
  work="$(mktemp -d)"
  sim_pid=""
  tool_pid=""
  trap wine_workspace_end EXIT
  wine_setup
}

wine_test_builds() {
  if [ $# -ne 2 ]; then
    echo "usage: $0 LINUX_BUILD WINDOWS_BUILD" >&2
    exit 2
  fi
  linux_build="$(cd "$1" && pwd)"
  windows_build="$(cd "$2" && pwd)"
  pack="$linux_build/tools/updatepack/updatepack"
  phonesim="$linux_build/tools/phonesim/phonesim"
  local program
  for program in "$pack" "$phonesim"; do
    if [ ! -x "$program" ]; then
      echo "FAILED: $program is missing (build it first)" >&2
      exit 1
    fi
  done
  wine_workspace
}

wine_workspace_end() {
  if [ -n "${sim_pid:-}" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  if [ -n "${tool_pid:-}" ]; then kill "$tool_pid" 2>/dev/null || true; fi
  wine_stop
  rm -rf "$work"
}

example_software() {
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  rm -rf "$work/software"
  cp -r "$root/examples/q83" "$work/software"
  sed -i "s/\"size\": 3145728/\"size\": $(($2 * 1024))/" "$work/software/manifest.json"
  "$1" image "$work/software/manifest.json" -o "$3" >/dev/null
}

example_container() {
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  "$pack" container --tool "$1" --image "$work/q83.xbi" --key "$root/keys/dev/rsa_private.pem" -o "$2" >/dev/null
}

wait_for_files() {
  local path missing
  for _ in $(seq 100); do
    missing=0
    for path in "$@"; do [ -e "$path" ] || missing=1; done
    if [ "$missing" -eq 0 ]; then return 0; fi
    sleep 0.1
  done
}

start_case_phone() {
  case_name="$1"
  case_start=$SECONDS
  shift
  mkdir -p "$work/$case_name"
  "$phonesim" --link "$work/$case_name/phone" --expect-image "$work/q83.xbi" --report "$work/$case_name/phone.json" \
    --time-limit 300 "$@" > "$work/$case_name/phonesim.out" 2>&1 &
  sim_pid=$!
  wait_for_files "$work/$case_name/phone"
}

stop_phone_sim() {
  for _ in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" || true
  sim_pid=""
}

failures=0
fail() {
  echo "FAIL ${case_name:+$case_name: }$*" >&2
  if declare -F fail_details >/dev/null; then fail_details >&2; fi
  failures=$((failures + 1))
}

test_summary() {
  local word="${2:-case}"
  if [ "$failures" -ne 0 ]; then
    echo "$1: $failures $word(s) failed" >&2
    exit 1
  fi
  echo "$1: all ${word}s passed"
}

wine_sleep_calls() {
  tr -d '\r' < "$1" | sed -n -E 's/^([0-9a-f]+):warn:ntdll:NtSetThreadExecutionState \((0x[0-9a-f]+),.*/\1 \2/p' |
    sed -E 's/ 0x80000001$/ hold/; s/ 0x80000000$/ release/'
}
