#!/usr/bin/env bash
# The hostile suites under AddressSanitizer and UndefinedBehaviorSanitizer: lpcsim and the
# suites that feed it bad input (board and scenario files in process; the command line, its
# signals, the GDB server and the outputs through the command) built a second time with the
# sanitizers, in a build folder of their own, and run there. Any report fails the test, also
# one from an lpcsim process a test only expected to refuse its input.
#
#   sanitized-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=${1:?usage: sanitized-test.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: sanitized-test.sh SOURCE_DIR BUILD_DIR}
jobs=${JOBS:-$(nproc)}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >"$build.configure.log" 2>&1 ||
    { tail -20 "$build.configure.log"; echo "FAIL: the sanitized build does not configure"; exit 1; }
fi
cmake --build "$build" -j "$jobs" --target lpcsim board_tests tools_tests >"$build/sanitized-build.log" 2>&1 ||
  { grep -E 'error' "$build/sanitized-build.log" | head -20; echo "FAIL: the sanitized build fails"; exit 1; }

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
status=0
"$build/tests/board_tests" --gtest_filter='BoardFiles.*:Scenario*' --gtest_brief=1 || status=1
# The pipe test that limits lpcsim's virtual memory cannot run here: the sanitizer's shadow
# memory alone is larger than the limit.
"$build/tests/tools_tests" --gtest_brief=1 \
  --gtest_filter='Hostile.*:Signals.*:Vcd.*:*Hostile*:*Refuse*:*Bad*:*Scenario*:-Hostile.InteractiveInputFromAPipeIsQueuedAnsweredAndEndsTheRun' ||
  status=1
if compgen -G "$reports/*" >/dev/null; then
  echo "FAIL: sanitizer reports:"
  head -40 "$reports"/*
  status=1
fi
[ "$status" -eq 0 ] && echo "sanitized: the hostile suites pass with no report"
exit "$status"
