#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, starts the services the tests talk to
# (PostgreSQL on a free local port), runs every test, and stops the services again.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

build=${VANTREL_BUILD_DIR:-build}
cmake -S . -B "$build" -DVANTREL_WERROR=ON -DVANTREL_BUILD_BENCH=ON -DVANTREL_BUILD_TESTS=ON
cmake --build "$build" -j"$(nproc)"

tests/support/services.sh run ctest --test-dir "$build" --output-on-failure -j2 --timeout 600
