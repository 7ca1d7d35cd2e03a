#!/usr/bin/env bash
# Signs a Windows program (Authenticode, SHA-256) with osslsigncode: in place, or into OUTPUT.
#
#   scripts/sign-windows.sh FILE.exe KEY CERT [OUTPUT.exe]
#
# KEY is the private key (PEM or DER), CERT the certificate, with the chain up to the root (PEM or
# DER, or a PKCS #7 .spc). Sign a tool program after its update container is appended: the signature then
# covers the container, and the tool finds the container before the certificate table. Signing again
# replaces the signature. No time-stamp server is asked; the signing time is SOURCE_DATE_EPOCH when set
# (the same inputs then give the same file), else now.
# Check the result: osslsigncode verify -in OUTPUT.exe (-CAfile CERT for a self-signed certificate).
set -euo pipefail
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: $0 FILE.exe KEY CERT [OUTPUT.exe]" >&2
  exit 2
fi
input="$1"
key="$2"
cert="$3"
output="${4:-$1}"
for file in "$input" "$key" "$cert"; do
  if [ ! -f "$file" ]; then
    echo "sign-windows: $file does not exist" >&2
    exit 2
  fi
done
if ! command -v osslsigncode >/dev/null; then
  echo "sign-windows: osslsigncode is missing (apt install osslsigncode)" >&2
  exit 1
fi

# osslsigncode writes a new file: through a temporary one beside the output, renamed into place.
temporary="$(mktemp "$(dirname "$output")/.sign-windows.XXXXXX")"
trap 'rm -f "$temporary" "$temporary.log"' EXIT
rm -f "$temporary"
options=(-h sha256 -certs "$cert" -key "$key" -n "UpdateTool")
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then options+=(-time "$SOURCE_DATE_EPOCH"); fi
if ! osslsigncode sign "${options[@]}" -in "$input" -out "$temporary" > "$temporary.log" 2>&1; then
  cat "$temporary.log" >&2
  echo "sign-windows: signing $input failed" >&2
  exit 1
fi
chmod --reference="$input" "$temporary"
mv -f "$temporary" "$output"
echo "signed $output"
