#!/usr/bin/env bash
# Configures and builds one tree.
#   scripts/build.sh BUILD_DIR [extra CMake options...]
#   scripts/build.sh BUILD_DIR --target-only [extra CMake options...] -- TARGET...   (only those targets)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
shift
targets=()
if [[ "${1:-}" == "--target-only" ]]; then
  shift
  options=()
  while [[ $# -gt 0 && "$1" != "--" ]]; do options+=("$1"); shift; done
  [[ "${1:-}" == "--" ]] && shift
  targets=("$@")
  set -- "${options[@]}"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
if [[ ${#targets[@]} -gt 0 ]]; then
  cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
else
  cmake --build "$build" --parallel "$(nproc)"
fi
