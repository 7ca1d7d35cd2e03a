#!/usr/bin/env bash
# Makes a release from the commit checked out here, into OUTDIR (default build/release/):
#   updatetool_VERSION_ARCH.deb updatetool-cli_VERSION_ARCH.deb
#                                        the Debian packages (scripts/package.sh of a hardened Release build)
#   UpdateTool-VERSION-windows-x64.zip   the Windows programs, README, licences and the relinking kit
#   updatetool.exe updatetool-cli.exe updatepack.exe   the same Windows programs, loose
#   SHA256SUMS                           over all of them
# and, when signing keys are given:
#   UPDATETOOL_GPG_KEY=KEYID             SHA256SUMS.asc, SHA256SUMS's detached OpenPGP signature
#   UPDATETOOL_SIGN_KEY=KEY UPDATETOOL_SIGN_CERT=CERT   the .exe files signed (scripts/sign-windows.sh)
#   UPDATE_KEYS_DIR=DIR                  the programs' keys (default keys/dev/, for tests only)
#
#   scripts/release.sh [OUTDIR]
#
# The same commit gives byte-identical files wherever and whenever it is built: every date is the
# commit's (SOURCE_DATE_EPOCH), the programs hold no path of the build machine, the archives' members
# are sorted. The build trees are build-release/linux and build-release/windows beside the sources.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
out="$(realpath -m "${1:-build/release}")"

fail() { echo "release: $*" >&2; exit 1; }
git rev-parse --git-dir > /dev/null 2>&1 || fail "$root is no git checkout: a release is made from a commit"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  fail "the checkout has changes that are not committed: commit them, or release from a clean checkout"
fi
commit="$(git rev-parse HEAD)"
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH
# Dates and orders that do not depend on the machine's settings.
export TZ=UTC LC_ALL=C.UTF-8
umask 022

keys="$(realpath -m "${UPDATE_KEYS_DIR:-$root/keys/dev}")"
if [ "$keys" = "$root/keys/dev" ]; then
  echo "release: built with the development keys of keys/dev/: for tests only (set UPDATE_KEYS_DIR)" >&2
fi
if [ -n "${UPDATETOOL_SIGN_KEY:-}${UPDATETOOL_SIGN_CERT:-}" ] &&
   { [ -z "${UPDATETOOL_SIGN_KEY:-}" ] || [ -z "${UPDATETOOL_SIGN_CERT:-}" ]; }; then
  fail "signing the Windows programs needs both UPDATETOOL_SIGN_KEY and UPDATETOOL_SIGN_CERT"
fi
common=(-DUPDATETOOL_WERROR=ON -DUPDATETOOL_REPRODUCIBLE=ON -DUPDATETOOL_TESTS=OFF -DUPDATETOOL_BENCH=OFF
        -DUPDATE_KEYS_DIR="$keys")
linux="$root/build-release/linux"
windows="$root/build-release/windows"
# OUTDIR: new, empty, or an earlier release (whose files are replaced); never a folder of other files.
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ]; then
  [ -f "$out/SHA256SUMS" ] || fail "$out holds other files: name a new or empty folder"
  (cd "$out" && awk '{print $2}' SHA256SUMS | xargs -r rm -f -- && rm -f SHA256SUMS SHA256SUMS.asc)
  [ -z "$(ls -A "$out")" ] || fail "$out holds other files besides a release: name a new or empty folder"
fi
rm -rf "$linux" "$windows"
mkdir -p "$out"

echo "== Linux programs and the Debian packages"
# Debian's hardening (fortify, stack protector, relro, bindnow; the compiler makes PIE by default),
# without debug information: the package's programs are stripped.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g \
        dpkg-buildflags --export=sh)"
CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS" LDFLAGS="$LDFLAGS" \
  BUILD_TYPE=Release scripts/build.sh "$linux" "${common[@]}"
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS ASFLAGS DFLAGS FCFLAGS FFLAGS GCJFLAGS OBJCFLAGS OBJCXXFLAGS
scripts/package.sh "$linux" > "$linux/packages.txt"
files=()
while read -r deb; do
  cp "$deb" "$out/"
  files+=("${deb##*/}")
done < "$linux/packages.txt"
version="$(sed -n 's/^Version: //p' "$linux/packaging/control" | head -n 1)"

echo "== Windows programs"
scripts/build-windows.sh --no-tests "$windows" "${common[@]}"
programs=(shell/win32/updatetool cli/updatetool-cli tools/updatepack/updatepack)
name="UpdateTool-$version-windows-x64"
zipdir="$windows/zip/$name"
mkdir -p "$zipdir/licences" "$zipdir/relink"
for program in "${programs[@]}"; do
  file="$windows/$program.exe"
  if [ -n "${UPDATETOOL_SIGN_KEY:-}" ]; then
    scripts/sign-windows.sh "$file" "$UPDATETOOL_SIGN_KEY" "$UPDATETOOL_SIGN_CERT" "$zipdir/${program##*/}.exe" > /dev/null
  else
    cp "$file" "$zipdir/"
  fi
  cp "$zipdir/${program##*/}.exe" "$out/"
done
cp README.md "$zipdir/README.md"

# The licences: the project's, and those of the libraries linked into the programs (libgcrypt and
# libgpg-error, LGPL 2.1 or later; the GCC runtime and C++ library, GPL 3 with the GCC Runtime Library
# Exception; the MinGW-w64 runtime and its thread library; the header-only CLI11 and nlohmann-json), each
# with the text of the licence its copyright file names.
licences="$zipdir/licences"
cp LICENSE "$licences/UpdateTool.txt"
cat /usr/share/doc/libgcrypt-mingw-w64-dev/copyright /usr/share/common-licenses/LGPL-2.1 > "$licences/libgcrypt.txt"
cat /usr/share/doc/libgpg-error-mingw-w64-dev/copyright /usr/share/common-licenses/LGPL-2.1 > "$licences/libgpg-error.txt"
cat /usr/share/doc/gcc-mingw-w64-base/copyright /usr/share/common-licenses/GPL-3 > "$licences/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$licences/mingw-w64-runtime.txt"
cp /usr/share/doc/libcli11-dev/copyright "$licences/CLI11.txt"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$licences/nlohmann-json.txt"
package_version() { dpkg-query -W -f='${source:Package} ${source:Version} (package ${Package} ${Version})' "$1"; }
cat > "$licences/README.txt" <<TEXT
The programs of UpdateTool $version (commit $commit) are under the licence in
UpdateTool.txt.

Each program file also holds these libraries, linked in statically, under their own licences (the
files beside this one):

  libgcrypt, libgpg-error      GNU Lesser General Public License 2.1 or later
  GCC runtime, C++ library     GNU General Public License 3 with the GCC Runtime Library Exception
  MinGW-w64 runtime, winpthreads   several permissive licences (mingw-w64-runtime.txt)
  CLI11                        BSD 3-clause licence
  nlohmann-json                MIT licence

They were built from these Debian source packages:

  $(package_version libgcrypt-mingw-w64-dev)
  $(package_version libgpg-error-mingw-w64-dev)
  $(package_version gcc-mingw-w64-x86-64-posix-runtime)
  $(package_version mingw-w64-x86-64-dev)
  $(package_version libcli11-dev)
  $(package_version nlohmann-json3-dev)

Their source code is in Debian's archive under those names and versions ("apt-get source NAME=VERSION"),
and the UpdateTool developers give a copy of it on request for three years from this release. To use
the programs with a changed libgcrypt or libgpg-error, relink them: the folder relink/ holds their
object files and relink.sh (see the comment at its top).
TEXT

# The relinking kit: every object file and library of the build tree that each program's link command
# names, with that command; the system's libgcrypt and libgpg-error become -lgcrypt -lgpg-error, so
# that the linker takes the ones it is pointed to.
kit="$zipdir/relink"
{
  echo '#!/bin/sh'
  echo '# Relinks updatetool.exe, updatetool-cli.exe and updatepack.exe from their object files here, with the'
  echo '# libgcrypt and libgpg-error that the MinGW-w64 compiler finds; name others with -L:'
  echo '#   sh relink.sh [-L/path/to/your/libraries]'
  echo '# CXX names the compiler (default x86_64-w64-mingw32-g++-posix, the posix thread model).'
  echo 'set -e'
  echo 'cd "$(dirname "$0")"'
  echo 'CXX="${CXX:-x86_64-w64-mingw32-g++-posix}"'
} > "$kit/relink.sh"
for program in "${programs[@]}"; do
  command="$(ninja -C "$windows" -t commands "$program.exe" | tail -1)"
  command="${command#: && }"
  command="${command% && :}"
  read -r -a words <<< "$command"
  line='"$CXX"'
  for word in "${words[@]:1}"; do
    case "$word" in
      */libgcrypt.a) word=-lgcrypt ;;
      */libgpg-error.a) word=-lgpg-error ;;
      -Wl,--out-implib,*) continue ;;
      -Wl,*|-l*|-D*|-O*|-s|-static|-o) ;;
      *.exe) word="${word##*/}" ;;
      -*) ;;
      *)
        [ -f "$windows/$word" ] || fail "the link command of $program.exe names $word, which is not in the build tree"
        mkdir -p "$kit/$(dirname "$word")"
        cp "$windows/$word" "$kit/$word"
        ;;
    esac
    line+=" $word"
  done
  echo "$line \"\$@\"" >> "$kit/relink.sh"
done

# The zip: members sorted, all dated at the commit, no owners or extra fields.
(cd "$windows/zip" && find "$name" -type d -exec chmod 0755 {} + && find "$name" -type f -exec chmod 0644 {} + &&
 find "$name" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} + &&
 find "$name" -type f | LC_ALL=C sort | zip -q -X -D -9 "$out/$name.zip" -@)

files+=("$name.zip" updatepack.exe updatetool-cli.exe updatetool.exe)
(cd "$out" && touch --date="@$SOURCE_DATE_EPOCH" -- "${files[@]}" && sha256sum -- "${files[@]}" > SHA256SUMS)
if [ -n "${UPDATETOOL_GPG_KEY:-}" ]; then
  gpg --batch --yes --local-user "$UPDATETOOL_GPG_KEY" --armor --detach-sign --output "$out/SHA256SUMS.asc" "$out/SHA256SUMS"
fi
echo "== release $version ($commit) in $out"
(cd "$out" && ls -l)
