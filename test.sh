#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, starts the services the tests talk to
# (PostgreSQL on a free local port), runs every test, runs the core's tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer and the threaded ones under ThreadSanitizer,
# stops the services again, and gives each libFuzzer target a short run.
# The normal build is the Release build the Debian package is made from: the package is built,
# unpacked and its programs run (tests/packaging/check-package.sh). Every build compiles through
# ccache (see CMakeLists.txt), so a second clean clone mostly links.
#   VANTREL_BUILD_DIR     the normal build folder (build)
#   VANTREL_SANITIZERS=0  skips the sanitizer builds and runs
#   VANTREL_FUZZ_SECONDS  seconds per fuzz target (30; 0 skips fuzzing)
#   VANTREL_TEST_FILTER   runs only the tests whose names match this ctest -R expression
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

stage_start=$SECONDS
stage() {  # prints how long the previous stage took
  echo "== $1 ($((SECONDS - stage_start)) s since the previous mark)"
  stage_start=$SECONDS
}
ccache_counts() {  # hits and misses so far (every user of the cache counts)
  command -v ccache > /dev/null || { echo "0 0"; return; }
  ccache --print-stats 2>/dev/null | awk '$1 ~ /^(direct|preprocessed)_cache_hit$/ {h += $2}
    $1 == "cache_miss" {m += $2} END {print h + 0, m + 0}'
}
read -r hits_before misses_before < <(ccache_counts)

build=${VANTREL_BUILD_DIR:-build}
export VANTREL_BUILD_DIR=$build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_WERROR=ON -DVANTREL_BUILD_BENCH=ON \
  -DVANTREL_BUILD_TESTS=ON
cmake --build "$build" -j"$(nproc)"
stage "built $build"

# The instrumented builds (sanitizers, fuzzing) are compiled for finding faults, not for speed:
# -O1 (what the sanitizers advise) and line tables only, which is all a report's stack needs. Both
# about halve the compile time of -O2 -g.
checked_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

# The sanitizer builds: the core, its tests and the headless program, without the desktop
# program and the benchmarks.
if [ "${VANTREL_SANITIZERS:-1}" != 0 ]; then
  for kind in asan:address,undefined tsan:thread; do
    dir=build-${kind%%:*}
    cmake -S . -B "$dir" -DVANTREL_WERROR=ON -DVANTREL_BUILD_GUI=OFF -DVANTREL_BUILD_BENCH=OFF \
      -DVANTREL_BUILD_TESTS=ON -DVANTREL_SANITIZE="${kind#*:}" "${checked_flags[@]}"
  done
  cmake --build build-asan -j"$(nproc)"
  stage "built build-asan"
  # Only the executable of the tests that run under ThreadSanitizer (tests/CMakeLists.txt).
  cmake --build build-tsan -j"$(nproc)" --target test_threads
  stage "built build-tsan"
fi

tests/support/services.sh run tests/support/run-all-tests.sh
stage "tests"

tests/packaging/check-package.sh "$build"
stage "package"

fuzz_seconds=${VANTREL_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" != 0 ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVANTREL_BUILD_FUZZ=ON -DVANTREL_BUILD_TESTS=OFF \
    -DVANTREL_BUILD_GUI=OFF -DVANTREL_WERROR=ON "${checked_flags[@]}"
  cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets
  stage "built build-fuzz"
  # One target per core at a time: each still gets its full time.
  fuzz_one() {
    local name=$1 corpus=$2 status=0
    # New inputs go to a scratch folder, so the committed seeds stay as they are.
    local work=build-fuzz/work/$name
    rm -rf "$work" && mkdir -p "$work"
    build-fuzz/fuzz/fuzz_"$name" "$work" "$corpus" -max_total_time="$fuzz_seconds" \
      -rss_limit_mb=2048 -timeout=10 -artifact_prefix=build-fuzz/"$name"- -print_final_stats=1 \
      > build-fuzz/fuzz_"$name".log 2>&1 || status=$?
    return $status
  }
  names=()
  for corpus in fuzz/corpus/*/; do names+=("$(basename "$corpus")"); done
  failed=()
  for ((i = 0; i < ${#names[@]}; i += $(nproc))); do
    pids=()
    for name in "${names[@]:i:$(nproc)}"; do
      echo "-- fuzz_$name for $fuzz_seconds s"
      fuzz_one "$name" "fuzz/corpus/$name/" & pids+=("$!:$name")
    done
    for entry in "${pids[@]}"; do
      name=${entry#*:}
      wait "${entry%%:*}" || failed+=("$name")
      echo "-- fuzz_$name:"
      grep -E '^stat::(number_of_executed_units|peak_rss_mb)|ERROR|SUMMARY' build-fuzz/fuzz_"$name".log || true
    done
  done
  for name in "${failed[@]}"; do tail -50 build-fuzz/fuzz_"$name".log; echo "fuzz_$name failed" >&2; done
  [ ${#failed[@]} = 0 ] || exit 1
  stage "fuzzing"
fi

read -r hits_after misses_after < <(ccache_counts)
echo "== compiler cache: $((hits_after - hits_before)) hits, $((misses_after - misses_before)) misses"
