#!/usr/bin/env bash
# Releases are reproducible and say what they are: scripts/release.sh run twice on the commit checked
# out here, from two clones in folders of different names and depths, one after the other (so at
# different times) and under different umasks, both times signed with throwaway keys (OpenPGP and
# Authenticode), gives the same SHA256SUMS, so byte-identical .deb, .zip and .exe files; on a
# difference it prints diffoscope's report of each differing file. Then the release itself: the
# signatures verify, SHA256SUMS checks, lintian --pedantic finds no error or warning, the zip holds the
# programs, README and licences, its relinking kit links the same programs again, and every program (the
# packages', unpacked, and the .exe files under Wine) prints the project's one version.
# Usage: reproducible_test.sh      (WINEPREFIX: the Wine prefix to use, else a scratch one)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/tests/tools/checks.sh"
source "$root/scripts/lib/wine.sh"
wine_workspace
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$work"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "note: the checkout has changes that are not committed; the test releases its last commit"
fi
version="$(sed -n 's/^project(UpdateTool VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")"

# Throwaway signing keys.
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
trap 'gpgconf --kill gpg-agent 2> /dev/null || true; wine_workspace_end' EXIT
gpg --batch --quiet --passphrase '' --quick-gen-key 'UpdateTool test <test@updatetool.invalid>' ed25519 sign never 2> /dev/null
fingerprint="$(gpg --batch --with-colons --list-keys | awk -F: '/^fpr:/ {print $10; exit}')"
openssl req -x509 -newkey rsa:2048 -nodes -keyout sign-key.pem -out sign-cert.pem -days 2 \
  -subj "/CN=UpdateTool test signer" -addext "extendedKeyUsage=codeSigning" 2> /dev/null

release() {  # release CLONE UMASK: the release of a fresh clone of this commit, into CLONE/out
  git clone --quiet --shared --no-checkout "$root" "$1"
  git -C "$1" fetch --quiet "$root" HEAD
  git -C "$1" checkout --quiet --detach FETCH_HEAD
  (cd "$1" && umask "$2" && UPDATETOOL_GPG_KEY="$fingerprint" UPDATETOOL_SIGN_KEY="$work/sign-key.pem" \
     UPDATETOOL_SIGN_CERT="$work/sign-cert.pem" scripts/release.sh out > release.log 2>&1) ||
    { tail -n 40 "$1/release.log"; return 1; }
}
release "$work/first" 022
release "$work/other/place/second" 077
first="$work/first/out"
second="$work/other/place/second/out"

if cmp -s "$first/SHA256SUMS" "$second/SHA256SUMS"; then
  check "two releases of one commit are byte-identical" true
else
  check "two releases of one commit are byte-identical" false
  diff "$first/SHA256SUMS" "$second/SHA256SUMS" || true
  for file in $(cd "$first" && sha256sum -c "$second/SHA256SUMS" 2> /dev/null | sed -n 's/: FAILED$//p'); do
    diffoscope --text - "$first/$file" "$second/$file" || true
  done
fi

for out in "$first" "$second"; do
  echo "SHA256SUMS of the release in ${out#"$work"/}:"
  sed 's/^/  /' "$out/SHA256SUMS"
done
echo "sizes:"
(cd "$first" && stat -c '  %s %n' ./*.deb ./*.zip ./*.exe SHA256SUMS)

cd "$first"
architecture="$(dpkg --print-architecture)"
cli_deb="updatetool-cli_${version}_$architecture.deb"
deb="updatetool_${version}_$architecture.deb"
zip="UpdateTool-$version-windows-x64.zip"
check "SHA256SUMS lists the two packages, the zip and the three programs" \
  test "$(awk '{print $2}' SHA256SUMS | tr '\n' ' ')" = "$cli_deb $deb $zip updatepack.exe updatetool-cli.exe updatetool.exe "
check "SHA256SUMS checks" sha256sum --quiet -c SHA256SUMS
check "SHA256SUMS.asc verifies" gpg --batch --quiet --verify SHA256SUMS.asc SHA256SUMS 2> /dev/null
echo x >> SHA256SUMS.changed && cat SHA256SUMS >> SHA256SUMS.changed
check "SHA256SUMS.asc does not verify a changed list" \
  bash -c '! gpg --batch --quiet --verify SHA256SUMS.asc SHA256SUMS.changed 2> /dev/null'
verify() { osslsigncode verify -CAfile "$work/sign-cert.pem" -in "$1" > /dev/null 2>&1; }
for program in updatetool updatetool-cli updatepack; do
  check "$program.exe is signed" verify "$program.exe"
done

lintian --pedantic --display-info --no-cfg "$cli_deb" "$deb" > lintian.txt 2>&1 || true
sed -i '/running with root privileges/d' lintian.txt
cat lintian.txt
check "lintian --pedantic: no error, no warning" test -z "$(grep -E '^[EW]: ' lintian.txt)"

unzip -q "$zip" -d zip
inside="zip/UpdateTool-$version-windows-x64"
for file in updatetool.exe updatetool-cli.exe updatepack.exe; do
  check "the zip's $file is the one SHA256SUMS lists" cmp -s "$inside/$file" "$file"
done
check "the zip holds the README" test -s "$inside/README.md"
for licence in UpdateTool libgcrypt libgpg-error gcc-runtime mingw-w64-runtime CLI11 nlohmann-json README; do
  check "the zip holds the licence text licences/$licence.txt" test -s "$inside/licences/$licence.txt"
done
# The relinking kit gives back the very programs of the release (before they were signed).
sh "$inside/relink/relink.sh" > relink.log 2>&1 || cat relink.log
built="$work/first/build-release/windows"
for program in shell/win32/updatetool cli/updatetool-cli tools/updatepack/updatepack; do
  check "relink/relink.sh links ${program##*/}.exe as released" cmp -s "$inside/relink/${program##*/}.exe" "$built/$program.exe"
done
check "the programs carry no path of the build machine" \
  bash -c "! grep -r -l -F -e '$work' -e '$root' $inside"

# Every program prints its name and the one version.
dpkg -x "$cli_deb" root
dpkg -x "$deb" root
for program in updatetool updatetool-cli updatepack phonesim; do
  check "$program --version" test "$(root/usr/bin/$program --version)" = "$program $version"
done
for program in updatetool updatetool-cli updatepack; do
  check "$program.exe --version" test "$(wine_run "$program.exe" --version < /dev/null 2>&1 | tr -d '\r')" = "$program $version"
done
finish
