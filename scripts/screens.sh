#!/usr/bin/env bash
# Makes the screens in docs/screens/ again: on-screen captures of the real window on a virtual X
# server (1024 x 768), written by the window tests: the states of a whole update against the
# simulated phone, the other states, the error form, Russian, Chinese and Hebrew, and both dialogs.
#
#   scripts/screens.sh            # into docs/screens/
#   scripts/screens.sh DIRECTORY  # somewhere else
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
out="$(realpath -m "${1:-docs/screens}")"
mkdir -p "$out"

scripts/setup.sh
scripts/build.sh build --target-only -- gui_update_test gui_screen_test gui_dialogs_test

screen=(xvfb-run -a -s "-screen 0 1024x768x24")
cd build/tests/gui
export UPDATETOOL_SCREENS_DIR="$out"
"${screen[@]}" ./gui_update_test
"${screen[@]}" ./gui_screen_test --gtest_filter='ScreenTest.TheOtherScreensShowTheirOwnTexts'
"${screen[@]}" ./gui_dialogs_test --gtest_filter='DialogsTest.TheDialogsOnScreen'
echo "screens: $(ls "$out"/*.png | wc -l) captures in $out"
