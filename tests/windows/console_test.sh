#!/usr/bin/env bash
# updatetool-cli.exe under Wine on a console, without --accept and with no phone on the port: the
# answers typed on a pseudo-terminal (y and Enter, Enter, n and Enter; Enter as CR, the typed y echoed)
# and the same answers from a file with CR LF line ends, each to "no phone found" (exit 3); and the
# Linux updatetool-cli typed on a pseudo-terminal the same way.
#
#   tests/windows/console_test.sh LINUX_BUILD WINDOWS_BUILD
#
# WINEPREFIX, when set, is used (and its port mapping changed); otherwise a scratch prefix is made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
linux_build="$(cd "$1" && pwd)"
windows_build="$(cd "$2" && pwd)"
pack="$linux_build/tools/updatepack/updatepack"
phonesim="$linux_build/tools/phonesim/phonesim"
driver="$root/tests/windows/console_driver.py"

source "$root/scripts/lib/wine.sh"
wine_workspace
export LC_ALL=C.UTF-8 LANG=C.UTF-8

example_software "$pack" 64 "$work/q83.xbi"
for tool in "$windows_build/cli/updatetool-cli.exe" "$linux_build/cli/updatetool-cli"; do
  "$pack" container --tool "$tool" --image "$work/q83.xbi" --key "$root/keys/dev/rsa_private.pem" \
    -o "$work/$(basename "$tool")" >/dev/null
done
printf 'y\r\n\r\nn\r\n' > "$work/answers.txt"

# A phone that is switched off: it answers nothing, for every run.
"$phonesim" --link "$work/phone" --start-mode off --time-limit 300 > "$work/phonesim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/phone" ] && break; sleep 0.1; done
wine_map_ports "COM1=$work/phone"

failures=0
cd "$work"
python3 "$driver" typed-wine "$WINE" updatetool-cli.exe || failures=$((failures + 1))
python3 "$driver" file answers.txt "$WINE" updatetool-cli.exe || failures=$((failures + 1))
UPDATETOOL_PORTS="COM1=$work/phone" python3 "$driver" typed ./updatetool-cli || failures=$((failures + 1))

if [ "$failures" -ne 0 ]; then
  echo "windows console test: $failures case(s) failed" >&2
  exit 1
fi
echo "windows console test: all cases passed"
