#!/usr/bin/env bash
# Installs what is missing, builds, packs a sample image into a copy of a tool program and opens it
# with the tool's own container reader.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
scripts/build.sh build
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
head -c 200000 /dev/urandom > "$work/image.xbi"
build/tools/updatepack/updatepack container --tool build/tools/updatepack/updatepack \
  --image "$work/image.xbi" --key keys/dev/rsa_private.pem -o "$work/tool-with-container"
build/tools/updatepack/updatepack open "$work/tool-with-container" -o "$work/opened.xbi"
cmp "$work/image.xbi" "$work/opened.xbi"
echo "The container was read, decrypted and verified; the image matches."
