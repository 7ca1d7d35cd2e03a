#!/usr/bin/env bash
# updatepack container / open end to end, and a container assembled by OpenSSL's command-line tools
# from the same keys read by the tool's reader.
# Usage: updatepack_cli_test.sh UPDATEPACK KEYS_DIR
set -euo pipefail
updatepack="$1"
keys="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
check() {  # check NAME COMMAND...: the command must succeed
  local name="$1"; shift
  if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; failures=$((failures + 1)); fi
}

head -c 5000 /dev/urandom > program
chmod 755 program
head -c 70001 /dev/urandom > image.xbi

# Packaged by updatepack, opened by updatepack with the tool's reader.
"$updatepack" container --tool program --image image.xbi --key "$keys/rsa_private.pem" --time 1765000000 -o tool
check "output keeps the run bit" test -x tool
check "program bytes kept in front" cmp -n 5000 program tool
"$updatepack" open tool -o opened.xbi > open.log
check "decrypted image equals the input" cmp image.xbi opened.xbi
check "log names the marker" grep -q $'^Read Kennung: KVN_UDT\r$' open.log
check "log gives the application length" grep -q $'^Application File Length: 5000 Bytes\r$' open.log
binary=$(( $(stat -c %s tool) - 5000 - 34 ))
check "log gives the binary length" grep -q "^Binary File Length: $binary Bytes"$'\r$' open.log

# A flipped payload byte: exit 1, the reader's message, no image written.
cp tool bad
printf '\x55' | dd of=bad bs=1 seek=$((5000 + 200)) conv=notrunc status=none
set +e
"$updatepack" open bad -o bad.xbi > bad.log
status=$?
set -e
check "damaged container exits 1" test "$status" -eq 1
check "damaged container names the failure" grep -q 'could not verify signature!' bad.log
check "no image from a damaged container" test ! -e bad.xbi

# A program without a container.
set +e
"$updatepack" open program > plain.log
status=$?
set -e
check "plain program exits 1" test "$status" -eq 1
check "plain program: wrong Kennung" grep -q '^wrong Kennung ' plain.log

# The same layout built with OpenSSL's command-line tools.
stamp=1765432100
stamp_hex=$(printf '%08x' "$stamp")
key_hex=$(od -An -tx1 -v "$keys/aes128.key" | tr -d ' \n')
iv_hex="$stamp_hex$(od -An -tx1 -v "$keys/iv12.bin" | tr -d ' \n')"
printf '\x00\x01' > head.bin
printf "$(echo "$stamp_hex" | sed 's/../\\x&/g')" >> head.bin
cat head.bin image.xbi | openssl dgst -sha1 -sign "$keys/rsa_private.pem" -binary > sig.bin
openssl enc -aes-128-cbc -K "$key_hex" -iv "$iv_hex" -in image.xbi -out payload.bin
a=$(stat -c %s program)
byte() { printf "\\x$(printf '%02x' $(( ($a >> $1) & 255 )))"; }
{
  cat program head.bin
  printf '\x00\x00\x00\x80'
  cat sig.bin payload.bin
  printf 'xxxxx'; byte 0; printf 'yy'; byte 24; printf 'zzz'; byte 8; printf 'wwww'; byte 16
  printf 'vvvvvvvvv'; printf 'KVN_UDT'
} > cli_tool
check "OpenSSL-built container has the expected size" test "$(stat -c %s cli_tool)" -eq $((a + 138 + $(stat -c %s payload.bin) + 34))
"$updatepack" open cli_tool -o cli_opened.xbi > cli_open.log || true
check "OpenSSL-built container is read by the tool" cmp image.xbi cli_opened.xbi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
