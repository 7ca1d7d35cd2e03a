#!/usr/bin/env bash
# The Debian package: its fields and dependencies, its files, and the programs run from a scratch root
# into which it was unpacked (dpkg -x), as they are installed.
# Usage: package_test.sh PACKAGE.deb
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
deb="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

check "package name" test "$(dpkg-deb -f "$deb" Package)" = updatetool
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libc6 libstdc++6 libssl3 libwxgtk3.2 libfontconfig1 libsystemd0; do
  check "depends on $library" grep -q "$library" <<< "$depends"
done

dpkg -x "$deb" root
usr="$work/root/usr"
for program in updatetool updatetool-cli updatepack phonesim; do
  check "$program installed" test -x "$usr/bin/$program"
  check "$program man page" test -s "$usr/share/man/man1/$program.1.gz"
  check "$program man page formats cleanly" test -z "$(MANWIDTH=80 man -l "$usr/share/man/man1/$program.1.gz" 2>&1 >/dev/null)"
done
check "menu entry is valid" desktop-file-validate "$usr/share/applications/updatetool.desktop"
check "menu entry runs the window program" grep -qx 'Exec=updatetool' "$usr/share/applications/updatetool.desktop"
check "menu entry's icon" test -s "$usr/share/icons/hicolor/scalable/apps/$(sed -n 's/^Icon=//p' "$usr/share/applications/updatetool.desktop").svg"
check "udev rule keeps ModemManager off" grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' "$usr/lib/udev/rules.d/60-updatetool-phone-cable.rules"
check "example manifest" test -s "$usr/share/doc/updatetool/examples/q83/manifest.json"
check "no private key shipped" test -z "$(find root -name '*private*')"

# The installed README's relative links (pages, screens) lead to files of the package beside it.
doc="$(realpath -m "$usr/share/doc/updatetool")"
check "README installed" test -s "$doc/README.md"
broken=""
while IFS= read -r target; do
  target="${target%%#*}"
  [ -n "$target" ] || continue
  resolved="$(realpath -m "$doc/$target")"
  if [[ "$resolved" != "$doc/"* ]] || [ ! -f "$resolved" ]; then broken+=" $target"; fi
done < <(grep -o '](\([^)]*\))' "$doc/README.md" | sed -E 's/^\]\((.*)\)$/\1/' | grep -Ev '^([a-z]+:|#)' | sort -u)
check "every relative link of the installed README resolves in the package${broken:+ (broken:$broken)}" \
  test -z "$broken"

# The programs run from the scratch root.
"$usr/bin/updatetool-cli" --help > cli_help.txt
check "updatetool-cli --help: usage" grep -q '^Usage: .*updatetool-cli' cli_help.txt
check "updatetool-cli --help: exit statuses" grep -q '^Exit status: 0 success' cli_help.txt
"$usr/bin/updatepack" --help > pack_help.txt
check "updatepack --help" grep -q '^Usage: .*updatepack' pack_help.txt
"$usr/bin/phonesim" --help > sim_help.txt
check "phonesim --help" grep -q '^Usage: .*phonesim' sim_help.txt
# The installed packager builds the installed example and the installed tool reads it.
"$usr/bin/updatepack" image "$usr/share/doc/updatetool/examples/q83/manifest.json" -o q83.xbi > /dev/null
"$usr/bin/updatepack" info q83.xbi > info.txt
check "installed example builds and reads" grep -qx 'Product Type: Q83' info.txt

finish
