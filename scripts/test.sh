#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once as built for use (then builds
# the Debian package and tests it unpacked); the Windows programs, cross-built, with their unit tests,
# the exchange of containers and whole updates (headless and in the window) under Wine against
# phonesim; once more under AddressSanitizer and UndefinedBehaviorSanitizer, but for the window and the
# tests that start the built programs and wait through whole updates (labelled programs), whose time
# goes on waiting; then the tests that run threads side by side (labelled threaded: the wizard's runs,
# the callbacks, the update workers, the headless program end to end and in-process, the fault suite's
# sample) under ThreadSanitizer. A ctest step that runs no test fails. Each step says how long the run
# has taken so far. The two sanitizer builds run at the lowest priority beside the Windows tests, which
# spend their time waiting through the programs' real waits under Wine: the tests get the processor
# whenever they ask for it, and the builds take what is left.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
stage() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

scripts/setup.sh --windows

# Line tables only as debug information (enough for the sanitizers' and debuggers' stack traces): full
# debug information nearly doubles the compile time of the test suites.
lines_only=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
            -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1")

stage "build"
scripts/build.sh build -DUPDATETOOL_WERROR=ON "${lines_only[@]}"
stage "tests"
ctest --test-dir build --output-on-failure --no-tests=error --parallel "$(nproc)"
stage "Debian package"
deb="$(scripts/package.sh build | tail -1)"
bash tests/tools/package_test.sh "$deb"

stage "Windows build (MinGW-w64 cross build)"
scripts/build-windows.sh build-win -DUPDATETOOL_WERROR=ON
# The sanitizer builds, at the lowest priority beside the Windows tests (see above).
sanitizer_builds() {
  stage "build (address and undefined-behaviour sanitizers)"
  BUILD_TYPE=Debug scripts/build.sh build-asan -DUPDATETOOL_WERROR=ON "${lines_only[@]}" -DUPDATETOOL_SANITIZE=ON \
    -DUPDATETOOL_BENCH=OFF -DUPDATETOOL_GUI=OFF
  stage "build (thread sanitizer: the threaded tests)"
  # The test programs marked THREADED in their CMake files: the target threaded_tests, the label threaded.
  scripts/build.sh build-tsan --target-only -DUPDATETOOL_WERROR=ON "${lines_only[@]}" -DUPDATETOOL_TSAN=ON \
    -DUPDATETOOL_BENCH=OFF -DUPDATETOOL_GUI=OFF -- threaded_tests
  stage "sanitizer builds done"
}
sanitizer_log="$(mktemp)"
# In a process group of its own (job control on for this one start), so that a step that fails on the
# way ends the builds with all their compilers.
set -m
(renice -n 19 -p "$BASHPID" > /dev/null && sanitizer_builds) < /dev/null > "$sanitizer_log" 2>&1 &
sanitizer_pid=$!
set +m
trap '[ -z "$sanitizer_pid" ] || kill -- "-$sanitizer_pid" 2> /dev/null || true; rm -f "$sanitizer_log"' EXIT

stage "Windows tests (under Wine)"
# A program that Wine stalled (see tests/CMakeLists.txt) is run again; a real failure fails every time.
ctest --test-dir build-win --output-on-failure --no-tests=error --parallel "$(nproc)" --repeat until-pass:3
export WINEPREFIX="$root/build-win/wine-prefix"
bash tests/windows/pack_exchange_test.sh build build-win
bash tests/windows/update_test.sh build build-win
bash tests/windows/port_in_use_test.sh build build-win
bash tests/windows/station_test.sh build build-win
bash tests/windows/port_list_test.sh build build-win
bash tests/windows/latency_timer_test.sh build build-win
bash tests/windows/sleep_lock_test.sh build build-win
bash tests/windows/unicode_paths_test.sh build build-win
bash tests/windows/console_test.sh build build-win
bash tests/windows/window_test.sh build build-win
bash tests/windows/sign_test.sh build build-win
/usr/bin/python3 tests/windows/resources_test.py build-win
bash tests/tools/reproducible_test.sh
unset WINEPREFIX

stage "waiting for the sanitizer builds"
sanitizer_status=0
wait "$sanitizer_pid" || sanitizer_status=$?
sanitizer_pid=""
cat "$sanitizer_log"
if [ "$sanitizer_status" -ne 0 ]; then
  echo "FAILED: the sanitizer builds (exit status $sanitizer_status)" >&2
  exit "$sanitizer_status"
fi
stage "tests (address and undefined-behaviour sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure --no-tests=error --parallel "$(nproc)" -LE programs

stage "tests (thread sanitizer)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error --parallel "$(nproc)" -L threaded
