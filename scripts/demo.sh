#!/usr/bin/env bash
# The demo: installs what is missing, builds, makes the example Q83 image, appends it as an update
# container to updatetool-cli (and to updatetool), starts the simulated phone on a pseudo-terminal and
# runs a complete update: with the headless wizard, or in the window when a display is present. The
# phone then checks that its flash holds the image.
#
#   scripts/demo.sh            # as fast as the pseudo-terminal goes
#   scripts/demo.sh --paced    # both directions paced as a real serial line at the update's speed
#   scripts/demo.sh --cli      # the headless wizard even when a display is present
#   scripts/demo.sh --windows  # the Windows updatetool-cli.exe, cross-built, under Wine (scripts/wine-update.sh)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

pace=()
window=""
windows=""
if [ -n "${DISPLAY:-}" ]; then window=yes; fi
for arg in "$@"; do
  case "$arg" in
    --paced) pace=(--pace-line) ;;
    --cli) window="" ;;
    --windows) windows=yes ;;
    *) echo "usage: scripts/demo.sh [--paced] [--cli] [--windows]" >&2; exit 1 ;;
  esac
done

if [ -n "$windows" ]; then
  scripts/setup.sh --windows
  scripts/build.sh build
  scripts/build-windows.sh build-win
  exec scripts/wine-update.sh build build-win
fi
scripts/setup.sh
scripts/build.sh build

pack=build/tools/updatepack/updatepack
sim=build/tools/phonesim/phonesim
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$pack" image examples/q83/manifest.json -o "$work/q83.xbi"
"$pack" container --tool build/cli/updatetool-cli --image "$work/q83.xbi" --key keys/dev/rsa_private.pem \
  -o "$work/updatetool-cli"
if [ -n "$window" ]; then
  "$pack" container --tool build/shell/gui/updatetool --image "$work/q83.xbi" --key keys/dev/rsa_private.pem \
    -o "$work/updatetool"
fi

# The phone: it answers AT commands, its service link and its update loader like a Q83.
"$sim" --link "$work/phone" --expect-image "$work/q83.xbi" --report "$work/phone-report.json" "${pace[@]}" \
  > "$work/phonesim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/phone" ] && break; sleep 0.1; done

# The tool log is written when TavoTest.txt exists in the current directory.
touch "$work/TavoTest.txt"
status=0
if [ -n "$window" ]; then
  tool=updatetool
  echo "demo: the wizard's window is open; go through it (language, Agree, Continue) to the end."
  (cd "$work" && ./updatetool --port "$work/phone") || status=$?
else
  tool=updatetool-cli
  (cd "$work" && ./updatetool-cli --accept --port "$work/phone") || status=$?
fi

# The phone switches itself off at the end of an update and phonesim ends. After a tool that ended
# without one (the window closed early) it would wait for the tool for minutes: it is stopped.
sim_status=0
for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
sim_stopped=""
if kill -0 "$sim_pid" 2>/dev/null; then
  kill "$sim_pid" 2>/dev/null || true
  sim_stopped=yes
fi
wait "$sim_pid" || sim_status=$?
sim_pid=""
echo
if [ "$status" -eq 0 ] && [ -z "$sim_stopped" ] && [ "$sim_status" -eq 0 ] &&
  grep -q '"equal": *true' "$work/phone-report.json" 2>/dev/null; then
  echo "demo: the simulated phone's flash now holds the new software ($(wc -l < "$work/TavoTest.txt") lines in the tool log)."
else
  phone="phonesim $sim_status"
  if [ -n "$sim_stopped" ]; then phone="phonesim stopped: no update came to its end"; fi
  echo "demo: the update did not succeed ($tool ended with status $status, $phone); the tool log:" >&2
  cat "$work/TavoTest.txt" >&2
  exit 1
fi
