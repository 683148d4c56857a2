#!/usr/bin/env bash
# Installs what is missing, builds (Release), and runs the desktop program from the repository
# folder, where SQL_Config.ini selects the embedded SQLite database. Without a display it says
# how to run the headless crawl instead, and runs it with this script's arguments when it has
# been built.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

build=${VANTREL_BUILD_DIR:-build}
# The tests are built only where their libraries are installed (./test.sh installs them).
tests=OFF
dpkg-query -W -f='${Status}' libgtest-dev libcpp-httplib-dev 2>/dev/null |
  grep -c 'install ok installed' | grep -q '^2$' && tests=ON
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS="$tests"
cmake --build "$build" -j"$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  crawl="$build/src/cli/vantrel-crawl"
  {
    echo "No display (DISPLAY and WAYLAND_DISPLAY are empty): the desktop window cannot open."
    echo "The headless crawl does the same work from the terminal:"
    echo "  $crawl --help"
    echo "  ./run.sh --depth 2 http://example.org/"
    [ -x "$crawl" ] || echo "($crawl has not been built.)"
  } >&2
  if [ -x "$crawl" ]; then
    if [ $# -eq 0 ]; then
      exec "$crawl" --help
    fi
    exec "$crawl" "$@"
  fi
  exit 1
fi

exec "$build/src/ui/vantrel-picture"
