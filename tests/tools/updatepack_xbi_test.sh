#!/usr/bin/env bash
# updatepack image / info end to end: the Q83 example built, read back by the tool's own reader (plain
# and inside a container), and images the reader refuses.
# Usage: updatepack_xbi_test.sh UPDATEPACK KEYS_DIR SOURCE_DIR
set -euo pipefail
updatepack="$1"
keys="$2"
source_dir="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
check() {  # check NAME COMMAND...: the command must succeed
  local name="$1"; shift
  if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; failures=$((failures + 1)); fi
}
has_line() { grep -qxF -- "$2" "$1"; }

"$updatepack" image "$source_dir/examples/q83/manifest.json" -o q83.xbi > image.log
check "example image is a few MiB" test "$(stat -c %s q83.xbi)" -gt 3000000
"$updatepack" image "$source_dir/examples/q83/manifest.json" -o again.xbi > /dev/null
check "example image is built the same each time" cmp q83.xbi again.xbi

"$updatepack" info q83.xbi > info.log
check "info: product type" has_line info.log "Product Type: Q83"
check "info: project name" has_line info.log "Project Name: Q83_EG"
check "info: product SVN" has_line info.log "Product SVN: SVN: 123"
check "info: compile date" has_line info.log "Compile Date: 15.03.04"
check "info: split" has_line info.log "New Split Identifier: Split Only"
check "info: required library" has_line info.log "Required Library Version: 2.30"
check "info: software size" has_line info.log "Software Size: 3145728 Bytes"
check "info: erase area" has_line info.log "  0x00100000 - 0x003FFFFF"
check "info: signature keys" has_line info.log "  Key 0x00000002: 128 Bytes"
check "info: hash area" has_line info.log "Hash Area: 990 Bytes, values 0x01 0x00 0x0014 0x0030, hash list 960 Bytes"
check "info: data check" grep -q '^Data Check: 3391494 Bytes in 49153 Blocks$' info.log

# The same image inside a container appended to a program.
head -c 4000 /dev/urandom > program
"$updatepack" container --tool program --image q83.xbi --key "$keys/rsa_private.pem" --time 1765000000 -o tool > /dev/null
"$updatepack" info --container tool > container.log 2> container.err
check "info --container shows the same" cmp info.log container.log

# Images the reader refuses: exit 1 and the library's last error.
refused() {  # refused NAME FILE EXPECTED-LINE
  local status=0
  "$updatepack" info "$2" > refused.log || status=$?
  check "$1: exit 1" test "$status" -eq 1
  check "$1: message" has_line refused.log "$3"
}
cp q83.xbi bad_header.xbi
# The check byte of the header's first element (after the signature file and the 31 header bytes).
g=309
printf '\x00' | dd of=bad_header.xbi bs=1 seek=$((g + 31 + 7)) conv=notrunc status=none
refused "header check byte" bad_header.xbi "Lib Error 803: ChecksummError in HEADER of XBI-File"
head -c $(( $(stat -c %s q83.xbi) - 1 )) q83.xbi > cut.xbi
refused "data cut short" cut.xbi "Lib Error 809: Some Error : 1 occured on reading XBI-Data"
cat > kind4.json <<'JSON'
{"format_version": "1.00", "required_library_version": "2.30", "project_kind": 4}
JSON
"$updatepack" image kind4.json -o kind4.xbi > /dev/null
refused "project kind 4" kind4.xbi "Lib Error 807: Currently only EGOLD-Projects supported !"
cat > newer.json <<'JSON'
{"format_version": "1.00", "required_library_version": "2.31", "project_kind": 3}
JSON
"$updatepack" image newer.json -o newer.xbi > /dev/null
refused "library too old" newer.xbi \
  "Lib Error 80a: Your version of LOADER/LIBRARY is outdated ! Software-Update not possible ! Get a new version !"

# A manifest error names the key and writes nothing.
echo '{"project_name": "FAR TOO LONG"}' > long.json
status=0
"$updatepack" image long.json -o long.xbi 2> long.err || status=$?
check "bad manifest exits 1" test "$status" -eq 1
check "bad manifest names the key" grep -q 'project_name' long.err
check "bad manifest writes no image" test ! -e long.xbi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
