#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as an installed program is used:
# its contents and dependencies, the launcher and metainfo files, the manual pages, and, from the
# package unpacked into a throw-away root, `vantrel-crawl --version`, a short crawl of a small
# site served on 127.0.0.1, and the window program started offscreen the way its launcher starts
# it, in a fresh data folder.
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

# The package.
rm -f "$build"/vantrel-picture_*.deb
(cd "$build" && cpack -G DEB > "$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack failed"; }
debs=("$build"/vantrel-picture_*_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no single vantrel-picture_*_*.deb in $build"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "vantrel-picture_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "unexpected file name $(basename "$deb")"
echo "-- $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Suggests
echo "-- contents"
dpkg-deb -c "$deb" | awk '{print $NF}'

# Dependencies come from the linked libraries; the platform plugins are named by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libcurl4 libsqlite3-0 libodbc2 libpsl5 libqt6widgets6 qt6-qpa-plugins; do
  [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] || fail "Depends lacks $needed: $depends"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/vantrel-crawl usr/bin/vantrel-picture usr/share/applications/org.vantrel.picture.desktop \
            usr/share/metainfo/org.vantrel.picture.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/vantrel-picture.svg \
            usr/share/man/man1/vantrel-crawl.1 usr/share/man/man1/vantrel-picture.1; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/vantrel-picture.png
  [ "$(file -b "$png" | grep -o "$size x $size")" = "$size x $size" ] || fail "no $size x $size icon: $(file -b "$png")"
done

echo "-- launcher, metainfo, manual pages"
desktop-file-validate "$root/usr/share/applications/org.vantrel.picture.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.vantrel.picture.metainfo.xml"
for page in vantrel-crawl vantrel-picture; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done

echo "-- the installed programs"
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
for program in vantrel-crawl vantrel-picture; do
  out=$("$root/usr/bin/$program" --version)
  [ "$out" = "$program $version" ] || fail "$program --version printed '$out', not '$program $version'"
done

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
   "$root/usr/bin/vantrel-crawl" -q --depth 2 --save saved/pictures "http://127.0.0.1:$port/") \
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
echo "-- package checked"
