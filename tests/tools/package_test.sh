#!/usr/bin/env bash
# The Debian packages: their fields and dependencies (the programs without a window need none of the
# window's libraries), their files, and the programs run from a scratch root into which both were
# unpacked (dpkg -x), as they are installed.
# Usage: package_test.sh PACKAGE.deb   (the window's package updatetool; updatetool-cli's beside it)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
deb="$(realpath "$1")"
version="$(dpkg-deb -f "$deb" Version)"
cli_deb="$(dirname "$deb")/updatetool-cli_${version}_$(dpkg-deb -f "$deb" Architecture).deb"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

check "package name" test "$(dpkg-deb -f "$deb" Package)" = updatetool
check "updatetool-cli's package beside it" test "$(dpkg-deb -f "$cli_deb" Package)" = updatetool-cli
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libc6 libstdc++6 libwxgtk3.2 libfontconfig1 "updatetool-cli (= $version)"; do
  check "updatetool depends on $library" grep -qF "$library" <<< "$depends"
done
cli_depends="$(dpkg-deb -f "$cli_deb" Depends)"
for library in libc6 libstdc++6 libssl3 libsystemd0; do
  check "updatetool-cli depends on $library" grep -q "$library" <<< "$cli_depends"
done
check "updatetool-cli needs no window library" bash -c "! grep -qE 'libwx|libgtk|libfontconfig|libx11' <<< '$cli_depends'"

dpkg -x "$cli_deb" root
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
rule="$(find root -path '*/udev/rules.d/60-updatetool-phone-cable.rules')"
check "udev rule keeps ModemManager off" grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' "${rule:-/dev/null}"
for package in updatetool updatetool-cli; do
  check "$package: copyright" grep -q '^License: Expat' "$usr/share/doc/$package/copyright"
  check "$package: changelog of this version" bash -c "zcat '$usr/share/doc/$package/changelog.gz' | head -1 | grep -qF '($version)'"
done
check "example manifest" test -s "$usr/share/doc/updatetool-cli/examples/q83/manifest.json"
check "no private key shipped" test -z "$(find root -name '*private*')"

# The installed README's relative links (pages, screens) lead to files of the package beside it.
doc="$(realpath -m "$usr/share/doc/updatetool-cli")"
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
"$usr/bin/updatepack" image "$usr/share/doc/updatetool-cli/examples/q83/manifest.json" -o q83.xbi > /dev/null
"$usr/bin/updatepack" info q83.xbi > info.txt
check "installed example builds and reads" grep -qx 'Product Type: Q83' info.txt

finish
