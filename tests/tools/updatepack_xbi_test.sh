#!/usr/bin/env bash
# updatepack image / info end to end: the Q83 example built, read back by the tool's own reader (plain
# and inside a container), and images the reader refuses.
# Usage: updatepack_xbi_test.sh UPDATEPACK KEYS_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
updatepack="$1"
keys="$2"
source_dir="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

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
"$updatepack" image --force kind4.json -o kind4.xbi > /dev/null 2>&1
refused "project kind 4" kind4.xbi "Lib Error 807: Currently only EGOLD-Projects supported !"
cat > newer.json <<'JSON'
{"format_version": "1.00", "required_library_version": "2.31", "project_kind": 3}
JSON
"$updatepack" image --force newer.json -o newer.xbi > /dev/null 2>&1
refused "library too old" newer.xbi \
  "Lib Error 80a: Your version of LOADER/LIBRARY is outdated ! Software-Update not possible ! Get a new version !"

# The packager refuses what the tool's reader would refuse: exit 1, one message per missing key or the
# reader's error with the key behind it, nothing written; --force writes with a warning.
refuses_manifest() {  # refuses_manifest NAME MANIFEST EXPECTED-LINE...
  local name="$1" manifest="$2"; shift 2
  local status=0
  rm -f refused.xbi
  "$updatepack" image "$manifest" -o refused.xbi 2> refused.err || status=$?
  check "$name: exit 1" test "$status" -eq 1
  check "$name: nothing written" test ! -e refused.xbi
  for line in "$@"; do check "$name: says \"$line\"" has_line refused.err "$line"; done
}
echo '{}' > empty.json
refuses_manifest "empty manifest" empty.json \
  'updatepack: empty.json: "project_kind" is missing: the tool reads only images of project kind 3, 5 or 6 (the default 0 is refused)' \
  'updatepack: empty.json: "required_library_version" is missing: the tool reads only images that require library version 2.30 or lower (the default 99.99 is refused)'
refuses_manifest "project kind 4" kind4.json \
  'updatepack: the tool'"'"'s reader would refuse this image: Lib Error 807: Currently only EGOLD-Projects supported ! ("project_kind" must be 3, 5 or 6)'
refuses_manifest "library 2.31" newer.json \
  'updatepack: the tool'"'"'s reader would refuse this image: Lib Error 80a: Your version of LOADER/LIBRARY is outdated ! Software-Update not possible ! Get a new version ! ("required_library_version" must be 2.30 or lower)'
"$updatepack" image --force empty.json -o forced.xbi > /dev/null 2> forced.err
check "--force writes the image" test -s forced.xbi
check "--force warns" grep -q '^updatepack: warning: empty.json: "project_kind" is missing' forced.err

# info tells what a file is when it is not what the command reads.
says() {  # says NAME EXPECTED-LINE COMMAND...: exit 1 and that line on standard error
  local name="$1" line="$2"; shift 2
  local status=0
  "$@" > says.out 2> says.err || status=$?
  check "$name: exit 1" test "$status" -eq 1
  check "$name: message" has_line says.err "$line"
  check "$name: no binary text" test -z "$(tr -d '[:print:]\n' < says.err)"
}
says "info on a program with a container" \
  "updatepack: tool is a program with an update container: use --container (updatepack info --container tool)" \
  "$updatepack" info tool
says "info --container on a bare image" \
  'updatepack: q83.xbi has no update container (it does not end in "KVN_UDT"): it is an XBI image; read it without --container: updatepack info q83.xbi' \
  "$updatepack" info --container q83.xbi
says "info on a manifest" "updatepack: kind4.json is not an XBI image: it is a manifest (JSON), not an image" \
  "$updatepack" info kind4.json
says "info on a program" "updatepack: $updatepack is not an XBI image: it is a program without an update container" \
  "$updatepack" info "$updatepack"
printf 'nothing of ours' > text.txt
says "info on another file" "updatepack: text.txt is not an XBI image: it is neither an XBI image nor a program with an update container" \
  "$updatepack" info text.txt

# A manifest error names the key and writes nothing.
echo '{"project_name": "FAR TOO LONG"}' > long.json
status=0
"$updatepack" image long.json -o long.xbi 2> long.err || status=$?
check "bad manifest exits 1" test "$status" -eq 1
check "bad manifest names the key" grep -q 'project_name' long.err
check "bad manifest writes no image" test ! -e long.xbi

finish
