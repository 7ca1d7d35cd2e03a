#!/usr/bin/env bash
# A signed Windows program still finds its update: updatetool-cli.exe with its container appended, signed
# by scripts/sign-windows.sh with a throwaway self-signed certificate, verifies with osslsigncode, updates
# the phone under Wine (flash equal) and opens with the Linux updatepack and updatepack.exe; one flipped
# byte of the container fails the verification; updatepack refuses to append to a signed program unless
# told to drop its signature.
# Usage: sign_test.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/tests/tools/checks.sh"
source "$root/scripts/lib/wine.sh"
wine_test_builds "$@"
pack_exe="$windows_build/tools/updatepack/updatepack.exe"
cli_exe="$windows_build/cli/updatetool-cli.exe"
for program in "$pack_exe" "$cli_exe"; do
  if [ ! -x "$program" ]; then
    echo "FAILED: $program is missing (build it first)" >&2
    exit 1
  fi
done
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$work"
sign() { SOURCE_DATE_EPOCH=1765000000 bash "$root/scripts/sign-windows.sh" "$@" > /dev/null; }
verify() { osslsigncode verify -CAfile cert.pem -in "$1" > "$1.verify" 2>&1; }
fails_verify() { ! verify "$1"; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "/CN=UpdateTool test signer" \
  -addext "extendedKeyUsage=codeSigning" 2> /dev/null
example_software "$pack" 512 q83.xbi
"$pack" container --tool "$cli_exe" --image q83.xbi --key "$root/keys/dev/rsa_private.pem" --time 1765000000 \
  -o unsigned.exe > /dev/null

# Signed after appending: the signature verifies and covers the container; the same inputs sign alike.
sign unsigned.exe key.pem cert.pem signed.exe
check "the signed program verifies" verify signed.exe
check "the certificate table follows the container" test "$(stat -c %s signed.exe)" -gt "$(stat -c %s unsigned.exe)"
cp unsigned.exe in-place.exe
sign in-place.exe key.pem cert.pem
check "signing in place gives the same file" cmp -s in-place.exe signed.exe

# The Linux updatepack opens the signed file as it opens the unsigned one, and so does updatepack.exe.
"$pack" open unsigned.exe > unsigned.log
"$pack" open signed.exe -o opened.xbi > signed.log
check "updatepack opens the signed program to its image" cmp -s opened.xbi q83.xbi
check "with the reader's log of the unsigned program" cmp -s unsigned.log signed.log
"$pack" info --container signed.exe > info.txt 2> info.err
check "updatepack info --container reads the signed program" grep -q '^Product Type: Q83' info.txt
wine_run "$pack_exe" open signed.exe > signed-exe.log || true
check "updatepack.exe opens it with the same log" cmp -s unsigned.log signed-exe.log

# The signed program updates the phone under Wine.
"$phonesim" --link phone --expect-image q83.xbi --report phone.json --time-limit 300 > phonesim.out 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e phone ] && break; sleep 0.1; done
wine_map_ports "COM1=$work/phone"
touch TavoTest.txt
status=0
wine_run "$work/signed.exe" --accept > update.out 2>&1 < /dev/null || status=$?
wait "$sim_pid" || true
sim_pid=""
check "the signed updatetool-cli.exe updates the phone (exit 0)" test "$status" -eq 0
check "the phone's flash holds the image" grep -q '"equal": *true' phone.json
check "its tool log names the program length" \
  grep -q "^Application File Length: $(stat -c %s "$cli_exe") Bytes"$'\r$' TavoTest.txt

# One flipped byte of the container (in its payload) breaks the signature.
cp signed.exe flipped.exe
payload=$(( $(stat -c %s "$cli_exe") + 300 ))
printf '\x55' | dd of=flipped.exe bs=1 seek="$payload" conv=notrunc status=none
check "a flipped container byte fails the verification" fails_verify flipped.exe
check "on the file's digest" grep -q '^Calculated message digest.*MISMATCH' flipped.exe.verify

# Bytes after the certificate table: refused by the reader with its reason.
cp signed.exe appended.exe
printf 'more' >> appended.exe
status=0
"$pack" open appended.exe > appended.log 2>&1 || status=$?
check "bytes after the certificate table are refused (exit 1)" test "$status" -eq 1
check "with the reader's reason" grep -q 'appended.exe has data after its certificate table!' appended.log

# A signed program without a container: no container appended unless its signature is dropped.
sign "$cli_exe" key.pem cert.pem signed-bare.exe
options=(--tool signed-bare.exe --image q83.xbi --key "$root/keys/dev/rsa_private.pem" --time 1765000000)
status=0
"$pack" container "${options[@]}" -o refused.exe > /dev/null 2> refused.err || status=$?
check "a signed --tool is refused (usage error, exit 2)" test "$status" -eq 2
check "it says why" grep -q '^updatepack: --tool signed-bare.exe is signed' refused.err
check "nothing written" test ! -e refused.exe
"$pack" container --drop-signature "${options[@]}" -o dropped.exe > /dev/null 2> dropped.err
check "--drop-signature says what it removed" grep -q '^updatepack: --drop-signature: removed the certificate table' \
  dropped.err
"$pack" open dropped.exe -o dropped.xbi > /dev/null
check "the container appended after dropping opens" cmp -s dropped.xbi q83.xbi
sign dropped.exe key.pem cert.pem resigned.exe
check "signed again, it verifies" verify resigned.exe
"$pack" open resigned.exe -o resigned.xbi > /dev/null
check "and opens" cmp -s resigned.xbi q83.xbi
finish
