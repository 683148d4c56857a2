#!/usr/bin/env bash
# Builds the two Debian packages from a build folder (configured with the window program) and
# checks them as an installed program is used: lintian finds no error; their contents and
# dependencies; the launcher and metainfo files, the manual pages; the crawl's package unpacked
# alone runs without any Qt library (`ldd`), prints its version and crawls a small site served on
# 127.0.0.1; the window program says in one line that there is no display, and, started offscreen
# the way its launcher starts it, makes a fresh data folder; installing and purging both packages
# in a throw-away dpkg root leaves no file behind.
#   check-package.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "${1:?usage: check-package.sh BUILD_FOLDER}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

scratch=$(mktemp -d)
server_pid=
gui_pid=
stop() {  # stop PID: ends a process this script started
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop "$gui_pid"
  stop "$server_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

# The packages.
rm -f "$build"/vantrel-crawl_*.deb "$build"/vantrel-picture_*.deb
(cd "$build" && cpack -G DEB > "$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
crawl_deb=$(echo "$build"/vantrel-crawl_*_"$arch".deb)
window_deb=$(echo "$build"/vantrel-picture_*_"$arch".deb)
[ -f "$crawl_deb" ] && [ -f "$window_deb" ] || fail "not one vantrel-crawl and one vantrel-picture package in $build: $(ls "$build"/*.deb)"
version=$(dpkg-deb -f "$crawl_deb" Version)
for deb in "$crawl_deb" "$window_deb"; do
  package=$(dpkg-deb -f "$deb" Package)
  [ "$(basename "$deb")" = "${package}_${version}_$arch.deb" ] || fail "unexpected file name $(basename "$deb")"
  echo "-- $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Architecture Maintainer Depends Recommends Suggests
  echo "-- contents"
  dpkg-deb -c "$deb" | awk '{print $NF}'
done

echo "-- lintian"
lintian --tag-display-limit 0 "$crawl_deb" "$window_deb" > "$scratch/lintian.log" 2>&1 || true
cat "$scratch/lintian.log"
! grep -q '^E: ' "$scratch/lintian.log" || fail "lintian reports errors"

# Dependencies come from the linked libraries; the platform plugins, Qt's translations (its
# buttons in Chinese), the font and the crawl's package are named by hand. The crawl needs nothing of Qt.
has_dependency() {  # has_dependency DEPENDS NAME
  [[ ", $1," == *", $2 "* || ", $1," == *", $2,"* ]]
}
crawl_depends=$(dpkg-deb -f "$crawl_deb" Depends)
for needed in libc6 libcurl4 libsqlite3-0 libodbc2 libpsl5; do
  has_dependency "$crawl_depends" "$needed" || fail "vantrel-crawl's Depends lacks $needed: $crawl_depends"
done
[[ "$crawl_depends" != *qt* && "$crawl_depends" != *Qt* ]] || fail "vantrel-crawl depends on Qt: $crawl_depends"
window_depends=$(dpkg-deb -f "$window_deb" Depends)
for needed in libc6 libqt6widgets6 qt6-qpa-plugins qt6-translations-l10n fonts-noto-cjk vantrel-crawl; do
  has_dependency "$window_depends" "$needed" || fail "vantrel-picture's Depends lacks $needed: $window_depends"
done

# The crawl's package alone.
crawl_root=$scratch/crawl-root
dpkg-deb -x "$crawl_deb" "$crawl_root"
for file in usr/bin/vantrel-crawl usr/share/man/man1/vantrel-crawl.1.gz usr/share/doc/vantrel-crawl/copyright \
            usr/share/doc/vantrel-crawl/changelog.gz usr/share/bash-completion/completions/vantrel-crawl \
            usr/share/zsh/vendor-completions/_vantrel-crawl; do
  [ -f "$crawl_root/$file" ] || fail "vantrel-crawl lacks /$file"
done
! ldd "$crawl_root/usr/bin/vantrel-crawl" | grep -i 'qt' || fail "vantrel-crawl links Qt"
# The bash completion, as bash-completion loads it: an option, a value, a command's verbs.
completions=$(bash -c 'source /usr/share/bash-completion/bash_completion
  source "$1"
  complete_words() {
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    COMPREPLY=(); _vantrel_crawl vantrel-crawl "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}" 2>/dev/null
    echo "${COMPREPLY[*]}"
  }
  complete_words vantrel-crawl --dep; complete_words vantrel-crawl --capacity 1; complete_words vantrel-crawl -q keywords ""' \
  bash "$crawl_root/usr/share/bash-completion/completions/vantrel-crawl")
[ "$completions" = "$(printf '%s\n' '--depth=' '1 16 128' 'list add delete')" ] ||
  fail "the bash completion offered: $completions"

root=$scratch/root
dpkg-deb -x "$crawl_deb" "$root"
dpkg-deb -x "$window_deb" "$root"
for file in usr/bin/vantrel-picture usr/share/applications/org.vantrel.picture.desktop \
            usr/share/metainfo/org.vantrel.picture.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/vantrel-picture.svg \
            usr/share/man/man1/vantrel-picture.1.gz usr/share/doc/vantrel-picture/copyright \
            usr/share/doc/vantrel-picture/changelog.gz; do
  [ -f "$root/$file" ] || fail "vantrel-picture lacks /$file"
done
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/vantrel-picture.png
  [ "$(file -b "$png" | grep -o "$size x $size")" = "$size x $size" ] || fail "no $size x $size icon: $(file -b "$png")"
done

echo "-- launcher, metainfo, manual pages"
desktop-file-validate "$root/usr/share/applications/org.vantrel.picture.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.vantrel.picture.metainfo.xml"
for page in vantrel-crawl vantrel-picture; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done

echo "-- the installed programs"
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
out=$("$crawl_root/usr/bin/vantrel-crawl" --version)
[ "$out" = "vantrel-crawl $version" ] || fail "vantrel-crawl --version printed '$out', not 'vantrel-crawl $version'"
out=$("$root/usr/bin/vantrel-picture" --version)
[ "$out" = "vantrel-picture $version" ] || fail "vantrel-picture --version printed '$out', not 'vantrel-picture $version'"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/vantrel-picture" > "$scratch/nodisplay.out" 2>&1 ||
  status=$?
[ "$status" = 1 ] && [ "$(wc -l < "$scratch/nodisplay.out")" = 1 ] && grep -q 'no display' "$scratch/nodisplay.out" ||
  { cat "$scratch/nodisplay.out"; fail "without a display vantrel-picture ended with $status, not one line and 1"; }

# A two-page site with three pictures (the package's own icons), served on 127.0.0.1 only.
site=$scratch/site
mkdir -p "$site/img"
for size in 16 32 48; do cp "$root/usr/share/icons/hicolor/${size}x$size/apps/vantrel-picture.png" "$site/img/$size.png"; done
printf '<html><head><title>Home</title></head><body><a href="/two.html">two</a>\n<img src="/img/16.png"><img src="/img/32.png"></body></html>\n' > "$site/index.html"
printf '<html><head><title>Two</title></head><body><img src="/img/48.png"></body></html>\n' > "$site/two.html"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" > "$scratch/server.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$scratch/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$scratch/server.log"; fail "the fixture site did not start"; }

# Started as a user starts it after installing: in a folder of its own with no SQL_Config.ini,
# so it works in the user's data folder and saves where it was started.
work=$scratch/work
mkdir "$work"
status=0
(cd "$work" && XDG_DATA_HOME=$scratch/crawl-data-home \
   "$crawl_root/usr/bin/vantrel-crawl" -q --depth 2 --save saved/pictures "http://127.0.0.1:$port/") \
  > "$scratch/crawl.out" 2>&1 || status=$?
cat "$scratch/crawl.out"
[ "$status" = 0 ] || fail "the crawl ended with $status"
saved=$(find "$work/saved/pictures" -name '*.png' -type f | wc -l)
[ "$saved" = 3 ] || fail "the crawl saved $saved pictures, not 3"
[ -f "$scratch/crawl-data-home/vantrel-picture/Vantrel-Picture.db" ] || fail "the crawl made no data folder"

# The window program as the menu starts it: the launcher's command line, found on PATH.
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/org.vantrel.picture.desktop")
data_home=$scratch/data-home
data=$data_home/vantrel-picture
(cd "$scratch" && XDG_DATA_HOME=$data_home QT_QPA_PLATFORM=offscreen PATH="$root/usr/bin:$PATH" \
   exec $exec_line > "$scratch/gui.log" 2>&1) &
gui_pid=$!
for _ in $(seq 300); do
  [ -f "$data/Vantrel-Picture.db" ] && break
  kill -0 "$gui_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 1
kill -0 "$gui_pid" 2>/dev/null || { cat "$scratch/gui.log"; fail "the window program ended at start-up"; }
cmp "$data/SQL_Config.ini" "$source_dir/SQL_Config.ini" || fail "the data folder's SQL_Config.ini is not the default"
[ -f "$data/ProxyServer.txt" ] && [ ! -s "$data/ProxyServer.txt" ] || fail "no empty ProxyServer.txt in $data"
[ -f "$data/Vantrel-Picture.db" ] || fail "the database was not made in $data"
echo "-- data folder made by the launcher's command ($exec_line): $(ls "$data" | tr '\n' ' ')"
stop "$gui_pid"
gui_pid=

# Installed and purged in a dpkg root of its own: nothing of the packages stays behind.
admin=$scratch/dpkg-root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$scratch/dpkg-root/var/log"
touch "$admin/status" "$admin/available"
dpkg_root() { dpkg --root="$scratch/dpkg-root" --force-depends --force-not-root "$@" > "$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; fail "dpkg $*"; }; }
dpkg_root -i "$crawl_deb" "$window_deb"
[ -x "$scratch/dpkg-root/usr/bin/vantrel-picture" ] || fail "dpkg installed no vantrel-picture"
dpkg_root --purge vantrel-picture vantrel-crawl
left=$(cd "$scratch/dpkg-root" && find . -mindepth 1 ! -type d ! -path './var/*')
[ -z "$left" ] || fail "files left after purging the packages: $left"
echo "-- packages checked"
