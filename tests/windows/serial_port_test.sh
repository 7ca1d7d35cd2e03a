#!/usr/bin/env bash
# The Windows serial layer against a pseudo-terminal: starts the echoing peer (serial_peer.py), maps
# its pseudo-terminal as COM1 in a Wine prefix of its own and runs the test program there.
#   tests/windows/serial_port_test.sh TEST_PROGRAM.exe [PREFIX] [GoogleTest options...]
# Without PREFIX a scratch prefix is made and removed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=scripts/lib/wine.sh
source "$here/../../scripts/lib/wine.sh"
program="$1"
shift
prefix=""
if [[ $# -gt 0 && "$1" != -* ]]; then
  prefix="$1"
  shift
fi

work="$(mktemp -d)"
peer=""
cleanup() {
  if [[ -n "$peer" ]]; then kill "$peer" 2>/dev/null || true; fi
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$here/serial_peer.py" "$work/pty" &
peer=$!
for _ in $(seq 100); do
  [[ -s "$work/pty" ]] && break
  sleep 0.05
done
if [[ ! -s "$work/pty" ]]; then
  echo "serial_port_test: the peer made no pseudo-terminal" >&2
  exit 1
fi

wine_setup $prefix
wine_map_ports COM1="$(cat "$work/pty")"
wine_run "$program" "$@"
