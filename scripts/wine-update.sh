#!/usr/bin/env bash
# A whole update with the Windows updatetool-cli.exe under Wine against the Linux phonesim: the phone's
# pseudo-terminal is mapped as a COM port through Wine's Ports key, the container is appended by the
# Linux updatepack, and the phone checks its flash against the image at the end.
#
#   scripts/wine-update.sh LINUX_BUILD WINDOWS_BUILD [PORT]     (PORT: COM1 unless given)
#
# Needs `scripts/setup.sh --windows`, a Linux build (scripts/build.sh) and a Windows build
# (scripts/build-windows.sh). WINEPREFIX, when set, is used and kept; otherwise a scratch prefix is made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
linux_build="$(cd "$1" && pwd)"
windows_build="$(cd "$2" && pwd)"
port="${3:-COM1}"

source "$root/scripts/lib/wine.sh"
wine_workspace

"$linux_build/tools/updatepack/updatepack" image "$root/examples/q83/manifest.json" -o "$work/q83.xbi" >/dev/null
"$linux_build/tools/updatepack/updatepack" container --tool "$windows_build/cli/updatetool-cli.exe" \
  --image "$work/q83.xbi" --key "$root/keys/dev/rsa_private.pem" -o "$work/updatetool-cli.exe" >/dev/null

"$linux_build/tools/phonesim/phonesim" --link "$work/phone" --expect-image "$work/q83.xbi" \
  --report "$work/phone-report.json" > "$work/phonesim.out" 2>&1 &
sim_pid=$!
wait_for_files "$work/phone"
pty="$(readlink -f "$work/phone")"

wine_map_ports "$port=$pty"

touch "$work/TavoTest.txt"
status=0
(cd "$work" && wine_run ./updatetool-cli.exe --accept) || status=$?
sim_status=0
wait "$sim_pid" || sim_status=$?
sim_pid=""
echo
if [ "$status" -eq 0 ] && [ "$sim_status" -eq 0 ] && grep -q '"equal": *true' "$work/phone-report.json" &&
   grep -q '"violation_count": *0' "$work/phone-report.json"; then
  echo "wine-update: the simulated phone's flash now holds the new software (updatetool-cli.exe on $port)."
else
  echo "wine-update: the update did not succeed (updatetool-cli.exe $status, phonesim $sim_status); the tool log:" >&2
  cat "$work/TavoTest.txt" >&2
  exit 1
fi
