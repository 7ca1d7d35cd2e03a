#!/usr/bin/env bash
# The Windows wizard window, updatetool.exe, under Wine on a virtual screen, driven by mouse clicks at
# the wizard's button places: `--version`, `--help` and a wrong option answered without a window; the
# view's client area measured on screen (440 x 429 above the status bar), the language list of state
# 1, the agreement, a whole update with `--port COM3` against phonesim on a pseudo-terminal mapped as
# COM3 (a deaf phone on COM1 is never asked) with the close refused in states 4 to 7, the success
# screen, and "READY!!!" in the tool log after Continue; then a second start against a broken phone: no
# phone found, the manual update on COM1 chosen from the list (its texts centred on their place), the
# update to state 8; last a start in Hebrew, drawn from right to left. phonesim checks that its flash
# holds the image each time. A capture of each state reached goes to CAPTURE_DIR (when given) as
# state_N.png.
#
#   tests/windows/window_test.sh LINUX_BUILD WINDOWS_BUILD [CAPTURE_DIR]
#
# Runs itself on a 1024 x 768 Xvfb screen when no display is set. WINEPREFIX, when set, is used (and its
# port mapping changed); otherwise a scratch prefix is made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
linux_build="$(cd "$1" && pwd)"
windows_build="$(cd "$2" && pwd)"
captures="${3:-}"
if [ -n "$captures" ]; then mkdir -p "$captures" && captures="$(cd "$captures" && pwd)"; fi
pack="$linux_build/tools/updatepack/updatepack"
phonesim="$linux_build/tools/phonesim/phonesim"
# ImageMagick's own convert (another program of that name may come first in the PATH).
convert=/usr/bin/convert

source "$root/scripts/lib/wine.sh"
wine_workspace

fail_details() {
  if [ -f "$work/run/TavoTest.txt" ]; then tr -d '\r' < "$work/run/TavoTest.txt" | tail -n 15 | sed 's/^/  log: /'; echo; fi
}
ok() { echo "ok   $*"; }

# The example Q83 software cut to 512 KiB, in a container appended to updatetool.exe.
example_software "$pack" 512 "$work/q83.xbi"
mkdir -p "$work/run"
example_container "$windows_build/shell/win32/updatetool.exe" "$work/run/updatetool.exe"
log="$work/run/TavoTest.txt"
touch "$log"

# --version, --help and a wrong option: answered into the redirected output, no window, no tool log
# (a program that opened its window instead is ended after a while).
version_status=0
help_status=0
(cd "$work/run" && timeout 20 "$WINE" updatetool.exe --version > "$work/version.txt" 2>&1) || version_status=$?
(cd "$work/run" && timeout 20 "$WINE" updatetool.exe --help > "$work/help.txt" 2>&1) || help_status=$?
if [ "$version_status" -eq 0 ] && [ "$help_status" -eq 0 ] &&
  [ "$(tr -d '\r' < "$work/version.txt")" = "updatetool 1.04" ] &&
  tr -d '\r' < "$work/help.txt" | grep -q '^Usage: updatetool \[OPTIONS\]$' &&
  tr -d '\r' < "$work/help.txt" | grep -q '^  --port PORT .*COM1..COM12' &&
  tr -d '\r' < "$work/help.txt" | grep -q '^Serial ports: the COM ports the system lists\.$' &&
  [ "$(tr -d '\r' < "$work/help.txt" | tail -n 1)" = \
    "The tool log TavoTest.txt is written when a file of that name exists in the current directory." ] &&
  [ ! -s "$log" ]; then
  ok "--version and --help print into the redirected output"
else
  fail "--version/--help: status $version_status/$help_status," \
    "$(head -c 200 "$work/version.txt") / $(head -n 1 "$work/help.txt")"
fi
wrong_status=0
(cd "$work/run" && timeout 20 "$WINE" updatetool.exe --verbose > "$work/wrong.txt" 2>&1) || wrong_status=$?
if [ "$wrong_status" -eq 1 ] && grep -q 'The following argument was not expected: --verbose' "$work/wrong.txt"; then
  ok "a wrong option: the usage error and exit 1"
else
  fail "a wrong option: exit $wrong_status, $(head -c 200 "$work/wrong.txt")"
fi

# The phone is slowed so that states 4, 5 and 7 last long enough for a close request in each, and its
# line paced so that the transfer (state 6) does too.
"$phonesim" --link "$work/phone" --expect-image "$work/q83.xbi" --report "$work/phone.json" --time-limit 600 \
  --step-time customer-reboot=4000 --step-time erase=1500 --restart-time 3000 --line-rate 921600 \
  > "$work/phonesim.out" 2>&1 &
sim_pid=$!
# COM1 is a phone switched off: `--port COM3` must not ask it.
"$phonesim" --link "$work/deaf" --start-mode off --time-limit 600 > "$work/deaf.out" 2>&1 &
deaf_pid=$!
trap 'kill "$deaf_pid" 2>/dev/null || true; wine_workspace_end' EXIT
wait_for_files "$work/phone" "$work/deaf"
wine_map_ports "COM1=$work/deaf" "COM3=$work/phone"

# Wine traces the sleep lock's calls of the thread execution state into tool.out (checked below).
export WINEDEBUG=warn+ntdll
(cd "$work/run" && wine_run updatetool.exe --port COM3 > "$work/tool.out" 2>&1) &
tool_pid=$!
export WINEDEBUG=-all

# open_window: waits for the frame; `window` and the client area's place on screen (origin_x, origin_y,
# WIDTH, HEIGHT: Wine's own window of the client area).
frame_title='Q83/Q84/Q83C UpdateTool V. 1.04'
open_window() {
  window=""
  for _ in $(seq 300); do
    window="$(xdotool search --onlyvisible --name "$frame_title" 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then fail "the window did not open"; exit 1; fi
  eval "$(xdotool getwindowgeometry --shell "$window")"
  origin_x=$X
  origin_y=$Y
}
open_window

capture() {  # capture NAME [WINDOW]: the window's client area as a PNG
  [ -n "$captures" ] || return 0
  local id="${2:-$window}"
  eval "$(xdotool getwindowgeometry --shell "$id")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -strip "$captures/$1.png"
}
pixel() {  # pixel X Y: the colour at view coordinates as "r,g,b"
  import -window root -crop "1x1+$((origin_x + $1))+$((origin_y + $2))" +repage -depth 8 txt:- 2>/dev/null |
    tail -n 1 | sed -E 's/^[^(]*\(([0-9]+),([0-9]+),([0-9]+).*/\1,\2,\3/'
}
shot() {  # shot NAME: the view's client area as $work/NAME.png, and as a capture when captures are made
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -strip "$work/$1.png"
  if [ -n "$captures" ]; then cp "$work/$1.png" "$captures/$1.png"; fi
}
ink_box() {  # ink_box PNG X Y WIDTH HEIGHT: "LEFT RIGHT TOP BOTTOM" of the dark (text) pixels in that part, in
  # view coordinates and inclusive; nothing when the part holds none
  local box
  box="$("$convert" "$1" -crop "${4}x${5}+${2}+${3}" +repage -colorspace gray -threshold 50% -format "%@" info: \
    2>/dev/null)"
  if [[ "$box" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ]; then
    local x=$(($2 + BASH_REMATCH[3])) y=$(($3 + BASH_REMATCH[4]))
    echo "$x $((x + BASH_REMATCH[1] - 1)) $y $((y + BASH_REMATCH[2] - 1))"
  fi
}
click() {  # click X Y [WINDOW]: a left click at client coordinates of the frame (or of the window)
  local x0=$origin_x y0=$origin_y
  if [ -n "${3:-}" ]; then
    eval "$(xdotool getwindowgeometry --shell "$3")"
    x0=$X
    y0=$Y
  fi
  xdotool mousemove $((x0 + $1)) $((y0 + $2)) sleep 0.2 mousedown 1 sleep 0.1 mouseup 1
  sleep 0.3
}
# The dialogs' caption is the program's title without the version.
dialog_shown() { xdotool search --onlyvisible --name '^Q83/Q84/Q83C UpdateTool$' 2>/dev/null | head -n 1 || true; }
wait_for_dialog() {  # prints the dialog's window, or nothing after 10 s
  local id=""
  for _ in $(seq 50); do
    id="$(dialog_shown)"
    [ -n "$id" ] && break
    sleep 0.2
  done
  echo "$id"
}
wait_for_log() {  # wait_for_log PATTERN SECONDS
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    if tr -d '\r' < "$log" | grep -q -- "$1"; then return 0; fi
    sleep 0.2
  done
  return 1
}
wait_for_pixel() {  # wait_for_pixel X Y COLOUR SECONDS
  local deadline=$((SECONDS + $4))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(pixel "$1" "$2")" = "$3" ] && return 0
    sleep 0.3
  done
  return 1
}

panel=218,224,224
button=67,85,99
# The initialisation is quick: state 0 is captured only when the window still shows it (no button).
# The shot itself must show no button yet: the first paint of state 1 may come between look and shot.
if [ "$(pixel 310 330)" != "$button" ] && [ -n "$captures" ]; then
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -strip "$work/state_0.png"
  if [ "$("$convert" "$work/state_0.png" -crop 1x1+310+330 +repage -depth 8 txt:- 2>/dev/null | tail -n 1 |
          sed -E 's/^[^(]*\(([0-9]+),([0-9]+),([0-9]+).*/\1,\2,\3/')" != "$button" ]; then
    cp "$work/state_0.png" "$captures/state_0.png"
  fi
fi

# The view is 440 x 429 above the status bar: the panel reaches the view's last row and column.
if [ "$WIDTH" -eq 440 ] && [ "$(pixel 0 428)" = "$panel" ] && [ "$(pixel 439 398)" = "$panel" ] &&
  [ "$(pixel 0 429)" != "$panel" ]; then
  ok "the view's client area is 440 x 429 (frame client ${WIDTH} x ${HEIGHT} with the status bar)"
else
  fail "the view's client area is not 440 x 429 (frame client ${WIDTH} x ${HEIGHT}, row 428: $(pixel 0 428), row 429: $(pixel 0 429))"
fi

# The frame's icon, as Wine hands it to the X server: the 32 x 32 image of packaging/updatetool.ico.
xprop -notype -id "$window" 32c _NET_WM_ICON > "$work/frame_icon.txt" 2>/dev/null || true
if python3 - "$work/frame_icon.txt" "$root/packaging/updatetool.ico" <<'EOF'
import struct, sys
text = open(sys.argv[1]).read()
values = [int(v) for v in text.split("=", 1)[1].replace("\n", "").split(",")] if "=" in text else []
shown = {}
while len(values) >= 2:  # each image: width, height, then its ARGB pixels row by row from the top
    width, height = values[0], values[1]
    shown[width] = values[2:2 + width * height]
    values = values[2 + width * height:]
data = open(sys.argv[2], "rb").read()
for i in range(struct.unpack_from("<H", data, 4)[0]):
    width, _, _, _, _, _, _, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    if width == 32:  # a 32-bit bitmap: BGRA rows from the bottom after its 40-byte header
        rows = [data[offset + 40 + y * 128:offset + 40 + (y + 1) * 128] for y in range(32)][::-1]
        expected = [p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0] for row in rows for p in
                    (row[x * 4:x * 4 + 4] for x in range(32))]
        sys.exit(0 if shown.get(32) == expected else 1)
sys.exit(1)
EOF
then
  ok "the frame shows the program's icon"
else
  fail "the frame's icon is not that of packaging/updatetool.ico"
fi

# State 1: the Start button's face, and the language list's frame at (35, 350).
if wait_for_pixel 310 330 "$button" 60 && [ "$(pixel 36 365)" != "$panel" ]; then
  ok "state 1 shows the Start button and the language list"
else
  fail "no Start button or no language list"
fi
sleep 1
capture state_1

# A second start brings the first window to the front and ends at once, without a window or a log line.
log_lines=$(wc -l < "$log")
second=0
(cd "$work/run" && timeout 60 "$WINE" updatetool.exe > /dev/null 2>&1) || second=$?
if [ "$second" -eq 0 ] && [ "$(xdotool search --onlyvisible --name "$frame_title" | wc -l)" -eq 1 ] &&
  [ "$(wc -l < "$log")" -eq "$log_lines" ]; then
  ok "a second start ends at once (the single-instance mutex)"
else
  fail "a second start: exit status $second, $(xdotool search --onlyvisible --name "$frame_title" | wc -l) windows"
fi
# --version takes no single-instance mutex: it answers while the window runs.
second=0
(cd "$work/run" && timeout 20 "$WINE" updatetool.exe --version > "$work/version2.txt" 2>&1) || second=$?
if [ "$second" -eq 0 ] && [ "$(tr -d '\r' < "$work/version2.txt")" = "updatetool 1.04" ]; then
  ok "--version answers while the window runs"
else
  fail "--version while the window runs: exit status $second, $(head -c 200 "$work/version2.txt")"
fi

# Start: the agreement dialog. Continue does nothing before a choice; Disagree and Continue close it;
# Agree and Continue go on to state 2.
click 340 345
dialog="$(wait_for_dialog)"
if [ -z "$dialog" ]; then fail "Start did not show the agreement dialog"; exit 1; fi
sleep 1
click 210 351 "$dialog"
if [ -z "$(dialog_shown)" ]; then fail "Continue closed the agreement dialog before a choice"; fi
# Disagree and Continue close the dialog and leave the wizard in state 1; Start shows it again.
click 250 320 "$dialog"
click 210 351 "$dialog"
for _ in $(seq 25); do [ -z "$(dialog_shown)" ] && break; sleep 0.2; done
if [ -z "$(dialog_shown)" ] && ! tr -d '\r' < "$log" | grep -q 'Agree with license agreements!'; then
  ok "Disagree and Continue close the agreement dialog in state 1"
else
  fail "Disagree and Continue: the dialog is still shown or the agreement was taken"
fi
click 340 345
dialog="$(wait_for_dialog)"
if [ -z "$dialog" ]; then fail "Start did not show the agreement dialog again"; exit 1; fi
sleep 1
click 50 320 "$dialog"
capture agreement "$dialog"
click 210 351 "$dialog"
if wait_for_log 'Agree with license agreements!' 10; then ok "the agreement accepted: state 2"; else fail "no agreement"; fi
sleep 1
capture state_2

# refuse_close STATE: a close request (Alt+F4) is refused with its log line and the close-refusal
# dialog, which Cancel closes.
declare -A breaks=([4]='Mobile Found' [5]='Erase Flash' [6]='Transfering SW' [7]='Testing SW')
refuse_close() {
  xdotool key --window "$window" alt+F4 2>/dev/null
  if wait_for_log "Try to break at ${breaks[$1]}" 10; then
    ok "closing in state $1 refused"
  else
    fail "closing in state $1 was not refused"
  fi
  local refusal
  refusal="$(wait_for_dialog)"
  if [ -z "$refusal" ]; then
    fail "no close-refusal dialog in state $1"
    return
  fi
  sleep 0.5
  if [ "$1" = 6 ]; then capture close_refusal "$refusal"; fi
  click 180 100 "$refusal"
  for _ in $(seq 50); do
    [ -z "$(dialog_shown)" ] && break
    sleep 0.2
  done
  if [ -n "$(dialog_shown)" ]; then fail "Cancel did not close the close-refusal dialog in state $1"; fi
}

# Continue: the search and the update.
click 340 345
declare -A marks=([3]='Looking for mobile.' [4]='Mobile found at COM3' [5]='Erasing Flashblocks'
                  [6]='Transferring new Mobile-SW' [7]='Testing new Mobile-SW')
for state in 3 4 5 6 7; do
  if wait_for_log "${marks[$state]}" 300; then
    # State 4 follows its log line after the battery check: its screen hides the bar.
    if [ "$state" = 4 ]; then wait_for_pixel 20 410 "$panel" 10 || true; fi
    sleep 0.5
    capture "state_$state"
    ok "state $state reached (${marks[$state]})"
  else
    fail "state $state not reached (no \"${marks[$state]}\" in the tool log)"
    break
  fi
  if [ "$state" -ge 4 ]; then refuse_close "$state"; fi
  # During the transfer the system is asked to stay awake (held in state 0, released in state 1, held
  # again since state 4), all by the window's thread.
  if [ "$state" = 6 ]; then
    if [ "$(wine_sleep_calls "$work/tool.out" | cut -d ' ' -f 2 | paste -s -d ' ')" = "hold release hold" ]; then
      ok "state 6: the system is asked to stay awake"
    else
      fail "state 6: the sleep lock's calls are: $(wine_sleep_calls "$work/tool.out" | paste -s -d ,)"
    fi
  fi
done
# State 8: the success texts and the Continue button.
if wait_for_log 'Update success!!!' 300 && wait_for_pixel 310 330 "$button" 30; then
  sleep 1
  capture state_8
  ok "state 8 reached"
else
  fail "state 8 not reached"
fi

# Continue on the success screen closes the window.
click 340 345
for _ in $(seq 100); do kill -0 "$tool_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$tool_pid" 2>/dev/null; then fail "the window did not close after Continue"; else tool_pid=""; fi
if tr -d '\r' < "$log" | grep -q 'READY!!!$'; then ok "READY!!! in the tool log"; else fail "no READY!!! in the tool log"; fi
if [ "$(wine_sleep_calls "$work/tool.out" | cut -d ' ' -f 2 | paste -s -d ' ')" = "hold release hold release" ] &&
  [ "$(wine_sleep_calls "$work/tool.out" | cut -d ' ' -f 1 | sort -u | wc -l)" -eq 1 ]; then
  ok "the sleep lock was released after the update, by the thread that took it"
else
  fail "the sleep lock's calls are: $(wine_sleep_calls "$work/tool.out" | paste -s -d ,)"
fi

wait "$sim_pid" || true
sim_pid=""
if grep -q '"equal": *true' "$work/phone.json" 2>/dev/null && grep -q '"violation_count": *0' "$work/phone.json"; then
  ok "phonesim's flash holds the image"
else
  fail "phonesim's flash does not hold the image: $(cat "$work/phone.json" 2>/dev/null | head -c 400)"
fi
kill "$deaf_pid" 2>/dev/null || true
wait "$deaf_pid" 2>/dev/null || true
if tr -d '\r' < "$log" | grep -q 'AT Request with .* at COM[^3]'; then
  fail "--port COM3 searched other ports"
else
  ok "--port COM3: only COM3 searched"
fi

# A second start against a phone whose update broke off (it answers neither AT nor service frames): no
# mobile found (state 10), the manual update on the chosen port (states 11 to 13), the update, state 8.
"$phonesim" --link "$work/broken" --expect-image "$work/q83.xbi" --report "$work/broken.json" --time-limit 600 \
  --start-mode broken > "$work/broken.out" 2>&1 &
sim_pid=$!
wait_for_files "$work/broken"
wine_map_ports "COM1=$work/broken"
: > "$log"
(cd "$work/run" && wine_run updatetool.exe > "$work/tool2.out" 2>&1) &
tool_pid=$!
open_window
wait_for_pixel 310 330 "$button" 60 || fail "no Start button at the second start"
sleep 1
click 340 345
dialog="$(wait_for_dialog)"
sleep 1
click 50 320 "$dialog"
click 210 351 "$dialog"
wait_for_log 'Agree with license agreements!' 10 || fail "no agreement at the second start"
sleep 1
click 340 345
if wait_for_log 'No Mobile found!' 120 && wait_for_pixel 270 330 "$button" 30; then
  sleep 1
  capture state_10
  ok "state 10: no mobile found"
else
  fail "state 10 not reached"
fi
# The left button: state 11 with the list of ports moved down; COM1 chosen from the list.
click 291 345
sleep 1
shot state_11
# Its last line, centred at x 110, fits the 220 pixels left of that centre in the font the wizard asks for:
# it keeps its place, clear of the view's left edge.
read -r left right _ _ <<< "$(ink_box "$work/state_11.png" 0 360 250 17)"
if [ -n "${left:-}" ] && [ "$left" -gt 0 ] && [ "$right" -lt 220 ] && [ $(((left + right) / 2 - 110)) -ge -2 ] &&
  [ $(((left + right) / 2 - 110)) -le 2 ]; then
  ok "state 11's last line is centred at x 110 (x $left to $right)"
else
  fail "state 11's last line is not centred at x 110 (x ${left:-?} to ${right:-?})"
fi
click 100 400
xdotool key Home Return
sleep 0.5
click 291 345
if wait_for_log 'Manuel Update Start Select = COM1!' 10; then ok "state 11: COM1 chosen for the manual update"; else fail "no port chosen in state 11"; fi
sleep 0.5
capture state_12
if wait_for_pixel 310 330 "$button" 1; then fail "state 12 shows a button"; fi
# The pre-check finds no phone; 2 s later state 13 asks for the on/off key, until the tool's 115200 bit/s
# have started the broken phone's loader and the erase begins: the screen is polled, and the first frame
# with state 13's text (ink of "Press the ON/OFF key" left of x 125, where state 12 draws none) is kept.
state13=""
for _ in $(seq 300); do
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -strip "$work/frame.png" 2>/dev/null || true
  if [ -n "$(ink_box "$work/frame.png" 95 340 30 17)" ]; then
    state13=yes
    break
  fi
  if tr -d '\r' < "$log" | grep -q 'Erasing Flashblocks'; then break; fi
done
if [ -n "$state13" ]; then
  if [ -n "$captures" ]; then cp "$work/frame.png" "$captures/state_13.png"; fi
  ok "state 13: the manual update's on/off screen"
else
  echo "note: state 13 passed before a frame caught it"
fi
if wait_for_log 'Update success!!!' 300 && wait_for_pixel 310 330 "$button" 30; then
  ok "the manual update reached state 8"
else
  fail "the manual update did not reach state 8"
fi
click 340 345
for _ in $(seq 100); do kill -0 "$tool_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$tool_pid" 2>/dev/null; then fail "the window did not close after the manual update"; else tool_pid=""; fi
wait "$sim_pid" || true
sim_pid=""
if grep -q '"equal": *true' "$work/broken.json" 2>/dev/null && grep -q '"violation_count": *0' "$work/broken.json"; then
  ok "the broken phone's flash holds the image after the manual update"
else
  fail "the broken phone's flash does not hold the image: $(head -c 400 "$work/broken.json" 2>/dev/null)"
fi

# A start in Hebrew (from the user's locale): its texts read from right to left, so the dots that end
# state 1's "choose your language ..." stand at the left end of the line.
: > "$log"
(cd "$work/run" && env LANG=he_IL.UTF-8 LC_ALL=he_IL.UTF-8 "$WINE" updatetool.exe > "$work/tool3.out" 2>&1) &
tool_pid=$!
open_window
if wait_for_pixel 310 330 "$button" 60 && tr -d '\r' < "$log" | grep -q 'Language text: Hebrew.txt'; then
  sleep 1
  shot state_1_hebrew
  read -r left right top bottom <<< "$(ink_box "$work/state_1_hebrew.png" 0 320 250 17)"
  if [ -z "${left:-}" ]; then
    fail "state 1 in Hebrew shows no text at (110, 320)"
  elif [ -z "$(ink_box "$work/state_1_hebrew.png" "$left" "$top" 8 $(((bottom - top + 1) / 2)))" ]; then
    ok "state 1 in Hebrew is drawn from right to left (the dots at the left end, x $left to $right)"
  else
    fail "state 1 in Hebrew is drawn from left to right (letters at the left end, x $left to $right)"
  fi
else
  fail "no Hebrew start (state 1 not reached or no Hebrew texts)"
fi
# The agreement in Hebrew (captured only); the window is ended with the workspace.
if [ -n "$captures" ]; then
  click 340 345
  dialog="$(wait_for_dialog)"
  if [ -n "$dialog" ]; then
    sleep 1
    capture agreement_hebrew "$dialog"
  fi
fi

test_summary "windows window test" check
