#!/usr/bin/env bash
# Builds the Debian package of updatetool, updatetool-cli, updatepack and phonesim from a build tree
# (configured and built first when it is not there) and prints its path.
#   scripts/package.sh [BUILD_DIR]     (default: build; the package goes to BUILD_DIR/package/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${1:-build}"

if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --parallel "$(nproc)"
else
  scripts/build.sh "$build"
fi
rm -rf "$build/package"
(cd "$build" && cpack -G DEB > cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/package/*.deb
