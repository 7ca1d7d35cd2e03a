#!/usr/bin/env bash
# Runs the README's commands as written: every fenced block marked `sh`, in order, in one shell, in a
# scratch directory that holds the repository's examples and keys and the build tree as `build`.
# Lines that build, test or change the machine are named and left out; a block that is neither `sh`
# nor `text` (or `json`, `mermaid`) fails the test, so that a new example cannot slip by unmarked.
# Usage: readme_commands_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$(realpath "$1")"
build_dir="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ln -s "$source_dir/examples" "$source_dir/keys" "$work/"
ln -s "$build_dir" "$work/build"

# Lines not run here, by their beginning, and why.
skip_reason() {
  case "$1" in
    scripts/package.sh*) echo "scripts/test.sh builds and tests the package after the test suite" ;;
    sudo\ * | apt\ install\ *) echo "needs root and changes the machine" ;;
    scripts/build.sh* | ctest\ * | UPDATETOOL_FAULTS=*) echo "builds or tests the tree this test runs from" ;;
    scripts/fuzz.sh*) echo "fuzzes for minutes" ;;
    *) return 1 ;;
  esac
}

script="$work/readme.sh"
{
  echo 'set -euo pipefail'
  echo 'trap '\''jobs -p | xargs -r kill 2> /dev/null || true'\'' EXIT'
  echo 'set -x'
} > "$script"
in_block=""
blocks=0
unmarked=0
line_number=0
while IFS= read -r line; do
  line_number=$((line_number + 1))
  if [[ "$line" =~ ^\`\`\`(.*)$ ]]; then
    if [ -n "$in_block" ]; then in_block=""; continue; fi
    case "${BASH_REMATCH[1]}" in
      sh) in_block=sh; blocks=$((blocks + 1)); echo "cd '$work'" >> "$script" ;;
      text | json | mermaid) in_block=text ;;
      *) echo "FAILED: README.md:$line_number: a block marked neither sh nor text"; unmarked=$((unmarked + 1)); in_block=other ;;
    esac
    continue
  fi
  [ "$in_block" = sh ] || continue
  if reason="$(skip_reason "$line")"; then
    echo "not run ($reason): $line"
    continue
  fi
  line="${line//\/tmp\/phone/$work/phone}"
  line="${line//\/secure\/keys/$work/secure/keys}"
  echo "$line" >> "$script"
done < "$source_dir/README.md"

if [ "$unmarked" -ne 0 ] || [ "$blocks" -lt 4 ]; then
  echo "FAILED: $blocks sh blocks, $unmarked unmarked"
  exit 1
fi
status=0
(cd "$work" && bash "$script") || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAILED: the README's commands ended with status $status"
  [ -f "$work/TavoTest.txt" ] && tail -30 "$work/TavoTest.txt"
  exit 1
fi
echo "all $blocks blocks of commands ran"
