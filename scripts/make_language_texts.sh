#!/usr/bin/env bash
# Regenerates the language text resources shell/res/lang/<Language>.txt from their UTF-8 sources
# shell/res/lang/src/<Language>.txt. A resource is UTF-16 little-endian with a byte-order mark, one
# text per line (81 lines, the last two empty), lines ended by CR LF, and no terminating zero.
# Usage: scripts/make_language_texts.sh [Language...]   (every source when none is named)
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$root/shell/res/lang"

if [ "$#" -eq 0 ]; then
  set -- "$dir"/src/*.txt
else
  set -- "${@/#/$dir/src/}"
  set -- "${@/%/.txt}"
fi

for src in "$@"; do
  name="$(basename "$src" .txt)"
  if [ ! -f "$src" ]; then
    echo "$src: no such source" >&2
    exit 1
  fi
  lines="$(wc -l < "$src")"
  if [ "$lines" -ne 81 ] || [ "$(tail -c 1 "$src" | od -An -tx1 | tr -d ' ')" != 0a ]; then
    echo "$src: needs exactly 81 lines, each ended by a line feed (has $lines)" >&2
    exit 1
  fi
  if [ -n "$(tail -n 2 "$src" | tr -d '\n')" ]; then
    echo "$src: lines 80 and 81 must stay empty" >&2
    exit 1
  fi
  if grep -q $'\r' "$src"; then
    echo "$src: carriage return in the source; keep plain line feeds" >&2
    exit 1
  fi
  out="$dir/$name.txt"
  tmp="$(mktemp "$dir/.$name.XXXXXX")"
  trap 'rm -f "$tmp"' EXIT
  {
    printf '\377\376'
    sed 's/$/\r/' "$src" | iconv -f UTF-8 -t UTF-16LE
  } > "$tmp"
  chmod 644 "$tmp"
  mv "$tmp" "$out"
  trap - EXIT
  echo "$name.txt"
done
