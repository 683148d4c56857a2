#!/usr/bin/env bash
# Installs the Debian packages the build (and, with "test", the tests and benchmarks; with
# "bench", those and the manuals bench/docs-vs-wget serves) need.
# Only what is missing is installed; apt-get runs through sudo when not root (without sudo, it
# says what to install as root).
set -euo pipefail

packages=(build-essential cmake pkg-config libcurl4-openssl-dev libsqlite3-dev unixodbc-dev libpsl-dev libidn2-dev libxml2-dev
          nlohmann-json3-dev libssl-dev
          qt6-base-dev qt6-translations-l10n fonts-noto-cjk ca-certificates ccache librsvg2-bin file)
if [ "${1:-}" = test ] || [ "${1:-}" = bench ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev tinyproxy postgresql
             odbc-postgresql zlib1g-dev nginx wget wget2 clang libclang-rt-14-dev xvfb xauth procps time bc python3
             curl openssl dpkg-dev desktop-file-utils appstream man-db lintian bash-completion debian-reference-zh-cn)
fi
# Two real manuals, about 85 MB to download: only for the benchmark, not for every test machine.
if [ "${1:-}" = bench ]; then
  packages+=(gimp-help-en debian-handbook)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    echo "Missing: ${missing[*]}" >&2
    echo "Install them as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
