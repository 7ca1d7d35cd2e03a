#!/usr/bin/env bash
# updatepack container / open end to end, a container assembled by OpenSSL's command-line tools from
# the same keys read by the tool's reader, and the containers the packager refuses to write.
# Usage: updatepack_cli_test.sh UPDATEPACK KEYS_DIR SOURCE_DIR VERSION
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
updatepack="$1"
keys="$2"
source_dir="$3"
version="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c 5000 /dev/urandom > program
chmod 755 program
{ printf R; head -c 70000 /dev/urandom; } > image.xbi  # no text an image or a manifest begins with

# Command lines the parser refuses end with 2, the manual page's usage error; --version and --help with 0.
usage_status() {  # usage_status EXPECTED ARGUMENTS...
  local expected="$1" status=0
  shift
  "$updatepack" "$@" > usage.out 2> usage.err || status=$?
  check "updatepack $* exits $expected" test "$status" -eq "$expected"
}
usage_status 2                                           # no command
usage_status 2 frobnicate
usage_status 2 open                                      # its file missing
usage_status 2 info --no-such-option image.xbi
usage_status 2 container --tool absent --image image.xbi --key "$keys/rsa_private.pem" -o out
usage_status 2 container --tool program --image image.xbi --key "$keys/rsa_private.pem" --time many -o out
usage_status 0 --help
usage_status 0 --version
check "--version prints the version" test "$(cat usage.out)" = "updatepack $version"

# Packaged by updatepack (any payload with --force), opened by updatepack with the tool's reader.
"$updatepack" container --force --tool program --image image.xbi --key "$keys/rsa_private.pem" --time 1765000000 \
  -o tool 2> force.err
check "--force warns about a payload that is no image" grep -q '^updatepack: warning: --image image.xbi is ' force.err
check "output keeps the run bit" test -x tool

# An output that is no regular file (a pipe here; a device such as /dev/null alike) is written into, not
# replaced by a renamed file.
mkfifo out.fifo
timeout 20 cat out.fifo > from_fifo &  # a pipe never opened for writing ends the wait
"$updatepack" container --force --tool program --image image.xbi --key "$keys/rsa_private.pem" --time 1765000000 \
  -o out.fifo 2> /dev/null
wait $! || true
check "a pipe as the output stays a pipe" test -p out.fifo
"$updatepack" open from_fifo -o fifo_opened.xbi > /dev/null
check "the pipe carried the whole container" cmp -s fifo_opened.xbi image.xbi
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
"$updatepack" open program > plain.log 2>&1
status=$?
set -e
check "plain program exits 1" test "$status" -eq 1
check "plain program: says it has no container" \
  grep -qF 'updatepack: program has no update container (it does not end in "KVN_UDT")' plain.log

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

# Containers the tool would refuse are not written: exit 1 and the reason; --force writes with a warning.
"$updatepack" image "$source_dir/examples/q83/manifest.json" -o q83.xbi > /dev/null
openssl genrsa -out other.pem 1024 2> /dev/null
refuses() {  # refuses NAME EXPECTED-TEXT ARGUMENTS...
  local name="$1" text="$2"; shift 2
  local status=0
  rm -f refused
  "$updatepack" container "$@" -o refused 2> refused.err || status=$?
  check "$name: exit 1" test "$status" -eq 1
  check "$name: nothing written" test ! -e refused
  check "$name: says why" grep -qF -- "$text" refused.err
}
refuses "a manifest as the image" \
  "updatepack: --image $source_dir/examples/q83/manifest.json is a manifest (JSON), not an image; build the image first" \
  --tool program --image "$source_dir/examples/q83/manifest.json" --key "$keys/rsa_private.pem"
refuses "random bytes as the image" "updatepack: --image image.xbi is neither an XBI image nor" \
  --tool program --image image.xbi --key "$keys/rsa_private.pem"
printf '{}' > empty.json
"$updatepack" image --force empty.json -o empty.xbi > /dev/null 2>&1
refuses "an image the reader refuses" \
  "updatepack: the tool's reader refuses the image empty.xbi: Lib Error 807: Currently only EGOLD-Projects supported !" \
  --tool program --image empty.xbi --key "$keys/rsa_private.pem"
refuses "a key of another pair" \
  "updatepack: --key other.pem: it does not belong to the public key the tool verifies containers with" \
  --tool program --image q83.xbi --key other.pem
refuses "a tool that carries a container" "updatepack: --tool tool already carries an update container" \
  --tool tool --image q83.xbi --key "$keys/rsa_private.pem"
"$updatepack" container --force --tool program --image q83.xbi --key other.pem -o forced > /dev/null 2> forced.err
check "--force writes with a key of another pair" test -s forced
check "--force warns about the key" grep -q '^updatepack: warning: --key other.pem: it does not belong' forced.err
status=0
"$updatepack" open forced > forced.log || status=$?
check "the tool's reader refuses that container" grep -q 'could not verify signature!' forced.log

finish
