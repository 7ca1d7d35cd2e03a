#!/usr/bin/env bash
# The Windows updatetool-cli.exe under Wine in folders named outside the system's code page: the program
# with its container and the tool log in a folder named in Cyrillic and in one named in Chinese, and
# `--container FILE` with FILE in such a folder, each a whole update against the Linux phonesim under a
# Western code page (1252). Each ends as in an ASCII folder; the tool log names the program's path in its
# code page, a '?' for every character that code page lacks, and so do the container reader's lines. Last,
# updatetool.exe's --container naming a file missing from such a folder: refused, the path named in full.
#
#   tests/windows/unicode_paths_test.sh LINUX_BUILD WINDOWS_BUILD
#
# WINEPREFIX, when set, is used (and its port mapping changed); otherwise a scratch prefix is made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

source "$root/scripts/lib/wine.sh"
wine_test_builds "$@"
# Wine takes its ANSI code page from the Unix locale (C.UTF-8: 1252) and the Unix file names as UTF-8.
export LC_ALL=C.UTF-8 LANG=C.UTF-8

fail_details() {
  if [ -f "$folder/TavoTest.txt" ]; then sed 's/^/  log: /' "$folder/TavoTest.txt" | head -n 20; fi
  if [ -f "$work/$case_name.out" ]; then sed 's/^/  out: /' "$work/$case_name.out" | tail -n 5; fi
}

cyrillic="$work/Дмитрий"
chinese="$work/更新工具"
mkdir -p "$cyrillic" "$chinese"
# The work folder as Wine names it (drive Z: is the Unix root), and the same with the folder's name as
# code page 1252 gives it: Дмитрий has 7 characters outside it, 更新工具 4.
windows_work="Z:${work//\//\\}"
cyrillic_in_log="$windows_work\\???????"
chinese_in_log="$windows_work\\????"

example_software "$pack" 128 "$work/q83.xbi"
example_container "$windows_build/cli/updatetool-cli.exe" "$cyrillic/UpdateTool.exe"
cp "$cyrillic/UpdateTool.exe" "$chinese/UpdateTool.exe"
cp "$windows_build/cli/updatetool-cli.exe" "$chinese/updatetool-cli.exe"  # carries no container
printf 'no container' > "$cyrillic/tiny.bin"

# update CASE FOLDER PROGRAM ARGS...: a whole update with the program started in FOLDER, which holds the
# tool log; checks the exit status 0, the flash and the log's code page and program-path line.
update() {
  case_name="$1"
  folder="$2"
  local program="$3" path_line="$4"
  shift 4
  local start=$SECONDS status=0
  "$phonesim" --link "$work/phone" --expect-image "$work/q83.xbi" --report "$work/$case_name.json" \
    --time-limit 300 > "$work/$case_name.phonesim" 2>&1 &
  sim_pid=$!
  wait_for_files "$work/phone"
  wine_map_ports "COM1=$work/phone"
  : > "$folder/TavoTest.txt"
  (cd "$folder" && wine_run "$program" --accept "$@" > "$work/$case_name.out" 2>&1 </dev/null) || status=$?
  stop_phone_sim
  rm -f "$work/phone"
  local line3
  line3="$(sed -n 3p "$folder/TavoTest.txt" | tr -d '\r')"
  if [ "$status" -ne 0 ]; then
    fail "exit status $status, expected 0"
  elif ! grep -q '"equal": *true' "$work/$case_name.json"; then
    fail "the flash does not hold the image"
  elif ! grep -q $'^Codepage: 1252\r$' "$folder/TavoTest.txt"; then
    fail "the log is not in code page 1252"
  elif [ "$line3" != "$path_line" ]; then
    fail "program path line '$line3', expected '$path_line'"
  elif ! grep -q $'READY!!!\r$' "$folder/TavoTest.txt"; then
    fail "the log does not end the update"
  else
    echo "ok   $case_name (exit 0, flash equal, $((SECONDS - start)) s)"
  fi
}

# 1. The program with its container and its tool log in the Cyrillic folder, then in the Chinese one.
update cyrillic "$cyrillic" "$cyrillic/UpdateTool.exe" "$cyrillic_in_log\\UpdateTool.exe"
update chinese "$chinese" "$chinese/UpdateTool.exe" "$chinese_in_log\\UpdateTool.exe"

# 2. The installed program (no container) in the Chinese folder, its container in the Cyrillic one.
update container "$chinese" "$chinese/updatetool-cli.exe" "$cyrillic_in_log\\UpdateTool.exe" \
  --container "$windows_work\\Дмитрий\\UpdateTool.exe"

# 3. A --container file without a container: the reader's line names the path in the log's code page,
# the screen in full.
case_name=reader-lines
folder="$chinese"
: > "$folder/TavoTest.txt"
status=0
(cd "$folder" && wine_run "$chinese/updatetool-cli.exe" --accept --container "$windows_work\\Дмитрий\\tiny.bin" \
  > "$work/$case_name.out" 2>&1 </dev/null) || status=$?
if [ "$status" -ne 2 ]; then
  fail "exit status $status, expected 2"
elif ! grep -qF "$cyrillic_in_log\\tiny.bin too small!"$'\r' "$folder/TavoTest.txt"; then
  fail "the reader's line does not name '$cyrillic_in_log\\tiny.bin'"
elif ! grep -qF "no update container in $windows_work\\Дмитрий\\tiny.bin" "$work/$case_name.out"; then
  fail "the screen does not name the file"
else
  echo "ok   $case_name (exit 2)"
fi

# 4. The window program reads --container as updatetool-cli does: a file missing from the Cyrillic folder
# is refused before any window, named as it was typed.
case_name=window-container
status=0
(cd "$work" && timeout 20 "$WINE" "$windows_build/shell/win32/updatetool.exe" \
  --container "$windows_work\\Дмитрий\\missing.exe" > "$work/$case_name.out" 2>&1) || status=$?
if [ "$status" -ne 1 ]; then
  fail "exit status $status, expected 1"
elif ! tr -d '\r' < "$work/$case_name.out" | grep -qxF -- "--container: File does not exist: $windows_work\\Дмитрий\\missing.exe"; then
  fail "the usage error does not name the file"
else
  echo "ok   $case_name (exit 1)"
fi

test_summary "windows unicode paths test"
