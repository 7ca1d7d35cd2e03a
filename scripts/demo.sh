#!/usr/bin/env bash
# Installs what is missing, builds, makes the example Q83 image, packs it into a copy of a program
# and reads it back the way the tool does at start-up: container, decryption, signature, XBI header,
# data check and software identity.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
scripts/build.sh build
pack=build/tools/updatepack/updatepack
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$pack" image examples/q83/manifest.json -o "$work/q83.xbi"
"$pack" container --tool "$pack" --image "$work/q83.xbi" --key keys/dev/rsa_private.pem \
  -o "$work/tool-with-container"
"$pack" open "$work/tool-with-container" -o "$work/opened.xbi"
cmp "$work/q83.xbi" "$work/opened.xbi"
"$pack" info --container "$work/tool-with-container"
