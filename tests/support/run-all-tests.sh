#!/usr/bin/env bash
# Runs under services.sh (one PostgreSQL for every stage): the whole suite in the normal build,
# then, unless VANTREL_SANITIZERS=0, the core's suite under AddressSanitizer + UBSan and the
# threaded tests under ThreadSanitizer. Stops at the first failing stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VANTREL_BUILD_DIR:-build}

timed() {  # timed LABEL COMMAND...: runs the command and says how long it took
  local label=$1 start=$SECONDS
  shift
  "$@"
  echo "== $label: $((SECONDS - start)) s"
}

filter=()
[ -n "${VANTREL_TEST_FILTER:-}" ] && filter=(-R "$VANTREL_TEST_FILTER")
timed "tests ($build)" ctest --test-dir "$build" --output-on-failure -j2 --timeout 600 "${filter[@]}"

[ "${VANTREL_SANITIZERS:-1}" = 0 ] && exit 0

# Sanitized code is several times slower: the per-test time-out grows with it.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  timed "tests under ASan+UBSan (build-asan)" \
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 900

# The tests where threads share state: the run log, the task threads and their control, the
# scheduler, the proxy pool and proxy crawls, and the store used from several threads.
tsan_tests='^(RunLogTest|PauseGateTest|TaskRunTest|TaskStartTest|TaskControlTest|SchedulerTest|ProxyPoolTest|ProxyCrawlTest|TransfersInFlightTest|JobPool)\.|SessionsOnSeveralThreads|WritesNobodyWaitsFor'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  timed "threaded tests under TSan (build-tsan)" \
  ctest --test-dir build-tsan --output-on-failure -j2 --timeout 900 -R "$tsan_tests"
