#!/usr/bin/env bash
# updatepack.exe under Wine and the Linux updatepack read each other's containers: a container written by
# one is opened by the other to the same image, and both write the same bytes for the same input but the
# trailer's random ones. Also the Windows packager's key reading (both PEM forms, a key of another pair)
# and its refusal of a damaged container, its --version, and its files in a folder named in Cyrillic.
# Usage: pack_exchange_test.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_BUILD WINDOWS_BUILD" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
linux="$(readlink -f "$1")/tools/updatepack/updatepack"
windows="$(readlink -f "$2")/tools/updatepack/updatepack.exe"
for program in "$linux" "$windows"; do
  if [ ! -x "$program" ]; then
    echo "FAILED: $program is missing (build it first)" >&2
    exit 1
  fi
done
source "$root/tests/tools/checks.sh"
source "$root/scripts/lib/wine.sh"
work="$(mktemp -d)"
trap 'wine_stop; rm -rf "$work"' EXIT
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR
wine_setup
cd "$work"

trailer=34  # the container's last bytes: random ones, the program length and the marker
# Whether two containers are the same up to the trailer and both end in the marker.
same_but_trailer() {
  local size
  size=$(stat -c %s "$1")
  [ "$size" -eq "$(stat -c %s "$2")" ] && cmp -s -n $((size - trailer)) "$1" "$2" &&
    [ "$(tail -c 7 "$1")" = KVN_UDT ] && [ "$(tail -c 7 "$2")" = KVN_UDT ]
}

cp "$root/keys/dev/rsa_private.pem" pkcs8.pem
openssl pkey -in pkcs8.pem -traditional -out pkcs1.pem 2>/dev/null
check "the development key is a PKCS #8 key" grep -q -- '-----BEGIN PRIVATE KEY-----' pkcs8.pem
check "its PKCS #1 form" grep -q -- '-----BEGIN RSA PRIVATE KEY-----' pkcs1.pem
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 2>/dev/null | openssl pkey -traditional -out other.pem

wine_run "$windows" --help > help.txt
check "updatepack.exe --help names its commands" grep -q '^  container ' help.txt
wine_run "$windows" --version | tr -d '\r' > version.txt
"$linux" --version > linux-version.txt
check "updatepack.exe --version prints what updatepack --version prints" cmp -s version.txt linux-version.txt
check "the project's version" grep -Eq '^updatepack [0-9]+\.[0-9]+$' version.txt

head -c 4000 /dev/urandom > program
cp -r "$root/examples/q83" q83  # relative paths: the Windows program takes "/..." for an option
"$linux" image q83/manifest.json -o linux.xbi > /dev/null
wine_run "$windows" image q83/manifest.json -o windows.xbi > /dev/null
check "both build the same image from the manifest" cmp -s linux.xbi windows.xbi

options=(--tool program --image linux.xbi --time 1765000000)
"$linux" container "${options[@]}" --key pkcs8.pem -o linux.exe > /dev/null
wine_run "$windows" container "${options[@]}" --key pkcs8.pem -o windows.exe > /dev/null
wine_run "$windows" container "${options[@]}" --key pkcs1.pem -o windows-pkcs1.exe > /dev/null
check "the same container but the trailer (PKCS #8 key)" same_but_trailer linux.exe windows.exe
check "the same container but the trailer (PKCS #1 key)" same_but_trailer linux.exe windows-pkcs1.exe

"$linux" open windows.exe -o from-windows.xbi > linux-open.log
check "the Linux updatepack opens the Windows container to the image" cmp -s linux.xbi from-windows.xbi
check "its log gives the program length" grep -q $'^Application File Length: 4000 Bytes\r$' linux-open.log
wine_run "$windows" open linux.exe -o from-linux.xbi > windows-open.log
check "updatepack.exe opens the Linux container to the image" cmp -s linux.xbi from-linux.xbi
check "both print the same reader's log" cmp -s linux-open.log windows-open.log

# A folder named in Cyrillic (outside the ANSI code page): the arguments and the files' paths stay UTF-8.
mkdir Дмитрий
cp program linux.xbi pkcs8.pem Дмитрий/
wine_run "$windows" container --tool Дмитрий/program --image Дмитрий/linux.xbi --key Дмитрий/pkcs8.pem \
  --time 1765000000 -o Дмитрий/tool.exe > /dev/null || true
check "updatepack.exe writes the container in a Cyrillic folder" same_but_trailer linux.exe Дмитрий/tool.exe
wine_run "$windows" open Дмитрий/tool.exe -o Дмитрий/opened.xbi > cyrillic-open.log || true
check "and opens it there" cmp -s linux.xbi Дмитрий/opened.xbi

# A flipped payload byte: refused, no image written.
cp linux.exe damaged.exe
printf '\x55' | dd of=damaged.exe bs=1 seek=$((4000 + 300)) conv=notrunc status=none
status=0
wine_run "$windows" open damaged.exe -o damaged.xbi > damaged.log || status=$?
check "updatepack.exe refuses a damaged container (exit 1)" test "$status" -eq 1
check "it names the failure" grep -q 'could not verify signature!' damaged.log
check "no image from the damaged container" test ! -e damaged.xbi

# A key of another pair: refused, written only with --force, and then refused by the reader.
status=0
wine_run "$windows" container "${options[@]}" --key other.pem -o other.exe > /dev/null 2> other.err || status=$?
check "updatepack.exe refuses a key of another pair (exit 1)" test "$status" -eq 1
check "it says why" grep -q '^updatepack: --key other.pem: it does not belong to the public key' other.err
check "nothing written" test ! -e other.exe
wine_run "$windows" container --force "${options[@]}" --key other.pem -o other.exe > /dev/null 2>&1
status=0
"$linux" open other.exe > other-open.log || status=$?
check "the reader refuses a container signed with another key" test "$status" -eq 1
finish
