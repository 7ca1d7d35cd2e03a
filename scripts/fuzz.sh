#!/usr/bin/env bash
# Builds the libFuzzer tree and runs the fuzz targets one after the other, each for a given time, over
# its seed corpus. New inputs, crash artifacts and logs stay under the build tree; the seed corpora in
# the repository are only read.
#
#   scripts/fuzz.sh [-t SECONDS] [-B BUILD_DIR] [--no-build] [TARGET...]
#
#   -t SECONDS   time per target (default 1800)
#   -B DIR       the fuzz build tree (default: build-fuzz beside this script's repository)
#   --no-build   run what is already built
#   TARGET       target names (block_receive, ees_reply, ...; default: every target)
#
# Per target, under DIR/fuzz-runs/<target>/: log.txt (the fuzzer's output), corpus/ (the new inputs)
# and artifacts/ (inputs that crashed, leaked, timed out or ran out of memory). The summary at the end
# gives the executions and the outcome of every target; the exit status is 1 when any target found
# something, 2 on a usage or build error.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=1800
build="${repo}/build-fuzz"
do_build=1
targets=()

while [[ $# -gt 0 ]]; do
  case "$1" in
    -t) seconds="${2:?-t needs a number of seconds}"; shift 2 ;;
    -B) build="${2:?-B needs a directory}"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ! [[ "${seconds}" =~ ^[0-9]+$ ]] || [[ "${seconds}" -eq 0 ]]; then
  echo "-t wants a positive number of seconds" >&2
  exit 2
fi

# Every target is a directory of seeds.
if [[ ${#targets[@]} -eq 0 ]]; then
  for dir in "${repo}"/fuzz/corpus/*/; do targets+=("$(basename "${dir}")"); done
fi
for target in "${targets[@]}"; do
  if [[ ! -d "${repo}/fuzz/corpus/${target}" ]]; then
    echo "no such fuzz target: ${target}" >&2
    exit 2
  fi
done

if [[ ${do_build} -eq 1 ]]; then
  if [[ ! -f "${build}/CMakeCache.txt" ]]; then
    CC=clang CXX=clang++ cmake -S "${repo}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DUPDATETOOL_FUZZ=ON -DUPDATETOOL_TESTS=OFF -DUPDATETOOL_BENCH=OFF -DUPDATETOOL_GUI=OFF || exit 2
  fi
  ninja -C "${build}" "${targets[@]/#/fuzz_}" || exit 2
fi

summary=()
found_any=0
for target in "${targets[@]}"; do
  binary="${build}/fuzz/fuzz_${target}"
  if [[ ! -x "${binary}" ]]; then
    summary+=("$(printf '%-16s not built' "${target}")")
    found_any=1
    continue
  fi
  run="${build}/fuzz-runs/${target}"
  mkdir -p "${run}/corpus" "${run}/artifacts"
  log="${run}/log.txt"
  echo "== ${target}: ${seconds} s, log ${log}"
  touch "${run}/started"
  status=0
  "${binary}" "${run}/corpus" "${repo}/fuzz/corpus/${target}" \
    -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="${run}/artifacts/" -print_final_stats=1 >"${log}" 2>&1 || status=$?

  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "${log}" | tail -n 1)"
  # Only what this run left; artifacts of earlier runs stay for inspection.
  artifacts="$(find "${run}/artifacts" -type f -newer "${run}/started" | wc -l)"
  if [[ ${status} -eq 0 && ${artifacts} -eq 0 ]]; then
    outcome="nothing found"
  else
    outcome="FOUND: exit ${status}, ${artifacts} artifact(s) in ${run}/artifacts"
    found_any=1
  fi
  summary+=("$(printf '%-16s %12s execs %8s exec/s  %s' "${target}" "${executions:-?}" "${rate:-?}" "${outcome}")")
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
exit "${found_any}"
