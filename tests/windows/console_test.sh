#!/usr/bin/env bash
# updatetool-cli.exe under Wine on a console, without --accept and with no phone on the port: the
# answers typed on a pseudo-terminal (y and Enter, Enter, n and Enter; Enter as CR, the typed y echoed)
# and the same answers from a file with CR LF line ends, each to "no phone found" (exit 3); and the
# Linux updatetool-cli typed on a pseudo-terminal the same way; the Russian texts on the console. Then
# the program's --version, and an update that breaks off: the way back names the program as it was
# started (here ...\UpdateTool.exe, not the installed updatetool-cli without a container) on the screen,
# and the tool log ends with the frame's closing line.
#
#   tests/windows/console_test.sh LINUX_BUILD WINDOWS_BUILD
#
# WINEPREFIX, when set, is used (and its port mapping changed); otherwise a scratch prefix is made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
driver="$root/tests/windows/console_driver.py"

source "$root/scripts/lib/wine.sh"
wine_test_builds "$@"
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
wait_for_files "$work/phone"
wine_map_ports "COM1=$work/phone"

cd "$work"
python3 "$driver" typed-wine "$WINE" updatetool-cli.exe || failures=$((failures + 1))
python3 "$driver" file answers.txt "$WINE" updatetool-cli.exe || failures=$((failures + 1))
UPDATETOOL_PORTS="COM1=$work/phone" python3 "$driver" typed ./updatetool-cli || failures=$((failures + 1))
# The texts of another script than Latin on the console: as their characters, not as the bytes of UTF-8
# read in the console's code page.
python3 "$driver" shows "Лицензионные соглашения" "$WINE" updatetool-cli.exe --accept --lang Russian ||
  failures=$((failures + 1))
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
rm -f "$work/phone"

version="$(wine_run updatetool-cli.exe --version </dev/null | tr -d '\r')"
if [ "$version" = "updatetool-cli 1.04" ]; then
  echo "ok   version ($version)"
else
  echo "FAIL version: '$version'" >&2
  failures=$((failures + 1))
fi

mv updatetool-cli.exe UpdateTool.exe
"$phonesim" --link "$work/phone" --pull-cable-after 20000 --time-limit 300 > "$work/phonesim.out" 2>&1 &
sim_pid=$!
wait_for_files "$work/phone"
wine_map_ports "COM1=$work/phone"
touch TavoTest.txt
status=0
wine_run UpdateTool.exe --accept > broken.out 2>&1 </dev/null || status=$?
# Wine starts a program with its full path as the command line's first word: that is the name as started.
way_back="To restore it, run \`Z:${work//\//\\}\\UpdateTool.exe --manual COM1\` and press the phone's on/off key when asked."
if [ "$status" -ne 7 ]; then
  echo "FAIL way back: exit status $status, expected 7" >&2
  failures=$((failures + 1))
elif [ "$(tail -n 1 broken.out | tr -d '\r')" != "$way_back" ]; then
  echo "FAIL way back: the screen ends with '$(tail -n 1 broken.out)'" >&2
  failures=$((failures + 1))
elif grep -q 'broke off' TavoTest.txt || ! tail -n 1 TavoTest.txt | grep -q $'^[0-9][0-9]:[0-9][0-9]:[0-9][0-9] .*\r$'; then
  echo "FAIL way back: the tool log goes on after its closing line: $(tail -n 3 TavoTest.txt)" >&2
  failures=$((failures + 1))
else
  echo "ok   way back (exit 7, $way_back)"
fi

test_summary "windows console test"
