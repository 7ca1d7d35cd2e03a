#!/usr/bin/env bash
# Cross-builds the Windows programs updatetool.exe (the wizard window), updatetool-cli.exe and
# updatepack.exe with MinGW-w64 (each one self-contained file), and the unit tests that run as Windows
# programs: `ctest --test-dir BUILD_DIR` runs them under Wine (with prefixes kept in BUILD_DIR, made by
# the first run).
#   scripts/build-windows.sh [--no-tests] BUILD_DIR [extra CMake options...]
# Needs the packages of `scripts/setup.sh --windows`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tests=ON
targets=(updatetool updatetool-cli updatepack windows_tests)
if [[ "${1:-}" == "--no-tests" ]]; then
  tests=OFF
  targets=(updatetool updatetool-cli updatepack)
  shift
fi
build="$1"
shift
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DUPDATETOOL_GUI=OFF -DUPDATETOOL_TESTS="$tests" -DUPDATETOOL_BENCH=OFF "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
