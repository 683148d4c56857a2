#!/usr/bin/env bash
# The README's two commands in one fresh clone, in the order a new user runs them and again:
# ./run.sh (no display: it builds and prints the headless usage), ./test.sh, ./run.sh, ./test.sh.
# Each must pass. Run after a full ./test.sh, the compiler cache already holds the test build's
# objects (for a clone in another folder too), so the second clone mostly links. The inner
# test.sh runs what two commands in one clone could break: both builds with warnings as errors,
# the headless front end's tests and the package check; the sanitizer builds and the fuzz runs
# are left to the outer test.sh.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
clone=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-clone.XXXXXX")
trap 'rm -rf "$clone"' EXIT
start=$SECONDS
git clone -q "$source" "$clone/vantrel-picture"
cd "$clone/vantrel-picture"

run() {
  local label=$1 step_start=$SECONDS
  shift
  echo "=== $label"
  "$@"
  echo "=== $label: $((SECONDS - step_start)) s"
}
headless_run() { env -u DISPLAY -u WAYLAND_DISPLAY ./run.sh > run.out 2>&1 || { cat run.out; return 1; }
  grep -q '^usage: vantrel-crawl' run.out || { cat run.out; echo "run.sh printed no usage" >&2; return 1; }; }
inner_test() { VANTREL_SANITIZERS=0 VANTREL_FUZZ_SECONDS=0 VANTREL_TEST_FILTER='^(CrawlCli|CrawlOptions)' ./test.sh; }

run "./run.sh in a fresh clone" headless_run
run "./test.sh after ./run.sh" inner_test
run "./run.sh again" headless_run
run "./test.sh again" inner_test
echo "=== run.sh then test.sh in one clone passed ($((SECONDS - start)) s)"
