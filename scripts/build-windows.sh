#!/usr/bin/env bash
# Cross-builds the Windows programs updatetool.exe (the wizard window), updatetool-cli.exe and
# updatepack.exe with MinGW-w64 (each one self-contained file).
#   scripts/build-windows.sh BUILD_DIR [extra CMake options...]
# Needs the packages of `scripts/setup.sh --windows`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
shift
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DUPDATETOOL_GUI=OFF -DUPDATETOOL_TESTS=OFF -DUPDATETOOL_BENCH=OFF "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target updatetool updatetool-cli updatepack
