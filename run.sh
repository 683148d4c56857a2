#!/usr/bin/env bash
# Installs what is missing, builds the programs (Release, in build-release), and runs the desktop
# program from the repository folder, where SQL_Config.ini selects the embedded SQLite database. Without a display it says
# how to run the headless crawl instead, and runs it with this script's arguments when it has
# been built, saving its pictures in the folder this script was started from.
set -euo pipefail
started_in=$PWD
cd "$(dirname "$0")"
clone=$PWD
scripts/install-deps.sh

# A build folder of its own, so this and ./test.sh can run in either order; the compiler cache
# (ccache, in the home folder) is shared by both and by every clone.
build=${VANTREL_RUN_BUILD_DIR:-build-release}
case $build in /*) ;; *) build=$clone/$build ;; esac
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  crawl="$build/src/cli/vantrel-crawl"
  {
    echo "No display (DISPLAY and WAYLAND_DISPLAY are empty): the desktop window cannot open."
    echo "The headless crawl does the same work from the terminal:"
    echo "  $crawl --help"
    echo "  ./run.sh --depth 2 http://example.org/   (saves into $started_in)"
    [ -x "$crawl" ] || echo "($crawl has not been built.)"
  } >&2
  if [ -x "$crawl" ]; then
    if [ $# -eq 0 ]; then
      exec "$crawl" --help
    fi
    # The clone's SQL_Config.ini and database; the pictures (and a file named by -i or --log)
    # where the script was started. A --save of the caller's comes later and wins.
    cd "$started_in"
    exec "$crawl" -C "$clone" --save "$started_in" "$@"
  fi
  exit 1
fi

exec "$build/src/ui/vantrel-picture"
