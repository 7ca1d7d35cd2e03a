#!/usr/bin/env bash
# The paced transfer of the Windows updatetool-cli.exe under Wine beside the Linux updatetool-cli: both
# update the same phonesim, which paces its line as 8N1 at 115200 bit/s, in turns (Linux, Windows,
# Linux, ...) so that both meet the same machine. The payload rate is the flash bytes written over the
# time from the first software data block to the end of the transmission, as phonesim's report times them.
#
#   scripts/bench-windows.sh LINUX_BUILD WINDOWS_BUILD [PAIRS]      (PAIRS: 3 unless given)
#
# Needs `scripts/setup.sh --windows`, a Linux build and a Windows build (scripts/build-windows.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
linux_build="$(cd "$1" && pwd)"
windows_build="$(cd "$2" && pwd)"
pairs="${3:-3}"
pack="$linux_build/tools/updatepack/updatepack"

source "$root/scripts/lib/wine.sh"
wine_workspace

# The example software cut to 256 KiB: about half a minute of transfer at the paced rate.
example_software "$pack" 256 "$work/q83.xbi"
example_container "$windows_build/cli/updatetool-cli.exe" "$work/updatetool-cli.exe"
example_container "$linux_build/cli/updatetool-cli" "$work/updatetool-cli"

# run SYSTEM N: one paced update; prints the payload rate in bytes a second.
run() {
  local dir="$work/$1-$2"
  mkdir -p "$dir"
  "$linux_build/tools/phonesim/phonesim" --link "$dir/phone" --expect-image "$work/q83.xbi" --pace-line \
    --report "$dir/phone.json" > "$dir/phonesim.out" 2>&1 &
  sim_pid=$!
  wait_for_files "$dir/phone"
  local status=0
  if [ "$1" = linux ]; then
    (cd "$dir" && UPDATETOOL_PORTS="COM1=$dir/phone" "$work/updatetool-cli" --accept >stdout.txt 2>&1 </dev/null) || status=$?
  else
    wine_map_ports "COM1=$dir/phone"
    (cd "$dir" && wine_run "$work/updatetool-cli.exe" --accept >stdout.txt 2>&1 </dev/null) || status=$?
  fi
  wait "$sim_pid" || true
  sim_pid=""
  if [ "$status" -ne 0 ]; then
    echo "bench-windows: the $1 update $2 failed (exit $status)" >&2
    exit 1
  fi
  python3 - "$dir/phone.json" <<'EOF'
import json, sys
report = json.load(open(sys.argv[1]))
if not report["image_comparison"]["equal"]:
    sys.exit("bench-windows: the flash does not hold the image")
times = {step["step"]: step["t_ms"] for step in report["steps"] if step["mode"] == "loader"}
seconds = (times["end-of-transmission"] - times["software-data"]) / 1000
print(round(report["flash"]["bytes_written"] / seconds))
EOF
}

linux_rates=()
windows_rates=()
for n in $(seq "$pairs"); do
  linux_rates+=("$(run linux "$n")")
  windows_rates+=("$(run windows "$n")")
  echo "pair $n: Linux ${linux_rates[-1]} B/s, Windows under Wine ${windows_rates[-1]} B/s"
done
python3 - "${linux_rates[*]}" "${windows_rates[*]}" <<'EOF'
import statistics, sys
linux = [int(x) for x in sys.argv[1].split()]
windows = [int(x) for x in sys.argv[2].split()]
l, w = statistics.mean(linux), statistics.mean(windows)
print(f"paced transfer at 115200 bit/s: Linux {l:,.0f} B/s, Windows under Wine {w:,.0f} B/s "
      f"({100 * w / l:.1f} % of the Linux tool; {len(linux)} runs each)")
EOF
