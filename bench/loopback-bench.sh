# shellcheck shell=bash
# Shared by bench/crawl-vs-wget and bench/docs-vs-wget (sourced, not run): the nginx on
# 127.0.0.1, the timed runs of vantrel-crawl and of its peers, the picture lists compared by
# content, and the medians.
#
# The caller sets before bench_setup: here, top. Before the runs: ports (one per site),
# start_urls (one per site, the same order), site_dirs (the served folders, warmed before a run
# when they are not in memory), crawl_depth, peer_level, peer_accept, connections (empty: the
# crawler's own default), sites.

# Finds the crawler (brought up to date unless VANTREL_CRAWL names one), checks the tools, and
# makes the work folders: $work on disk for what the crawlers save, $served in memory where the
# machine has it.
bench_setup() {
  crawl=${VANTREL_CRAWL:-$top/build-release/src/cli/vantrel-crawl}
  if [ -z "${VANTREL_CRAWL:-}" ]; then
    # Brought up to date on every run, so the figures are never those of an older build.
    [ -f "$top/build-release/CMakeCache.txt" ] ||
      cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_GUI=OFF \
            -DVANTREL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$top/build-release" --target vantrel-crawl -j"$(nproc)" >/dev/null
  fi
  for tool in nginx wget wget2 curl /usr/bin/time python3 sqlite3 sha256sum bc; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh test installs it)" >&2; exit 1; }
  done

  work=$(mktemp -d /tmp/vantrel-bench.XXXXXX)
  # The sites live in memory (tmpfs) where the machine has it: this machine gives page cache back
  # within seconds, and a server reading its files from disk would measure the disk, not the
  # crawlers. What the crawlers save goes to disk, as it would for a user.
  served=$work
  [ -d /dev/shm ] && [ -w /dev/shm ] && served=$(mktemp -d /dev/shm/vantrel-bench-sites.XXXXXX)
  nginx_pid=""
  trap bench_cleanup EXIT
}

bench_cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work" "$served"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_nginx: serves site_dirs[i] on ports[i] and returns once every port answers. The types are
# nginx's own list, so style sheets and SVG pictures go out as what they are.
start_nginx() {
  local servers="" i
  for i in "${!ports[@]}"; do
    servers+="  server { listen 127.0.0.1:${ports[$i]}; root ${site_dirs[$i]}; keepalive_requests 100000; }"$'\n'
  done
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes 2;
error_log $work/nginx-error.log;
pid $work/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  include /etc/nginx/mime.types;
$servers}
CONF
  nginx -c "$work/nginx.conf" -p "$work" -g 'daemon off;' &
  nginx_pid=$!
  local port
  for port in "${ports[@]}"; do
    for _ in $(seq 1 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      sleep 0.05
    done
  done
}

# The SHA-256 of every picture saved under $1, sorted; with a second argument, "sum path" lines go
# to that file too. The crawlers name their files differently, so only the contents are compared;
# a picture saved twice under two names shows as a repeated line.
list_pictures() {
  local named
  named=$(find "$1" -type f \( -name '*.jpg' -o -name '*.png' -o -name '*.gif' \) -print0 |
    xargs -0 -r sha256sum | sort)
  [ -n "${2:-}" ] && printf '%s\n' "$named" | sed '/^$/d' >"$2"
  printf '%s\n' "$named" | sed '/^$/d' | cut -c1-64
}

# Without tmpfs the sites' files are read once before every run, so that the server finds them
# in the page cache.
warm_sites() {
  [ "$served" = "$work" ] || return 0
  local d
  for d in "${site_dirs[@]}"; do find "$d" -type f -exec cat {} + >/dev/null; done
}

# settle: before every timed run, the files the runs before it wrote (1.5 GB a turn on the five
# sites) go to the disk, and the removal of their folders with them; otherwise the kernel's
# writeback of one runner's pictures takes CPU from whichever runner comes next.
settle() { sync; }

# The machine's idle share (idle and waiting for the disk) between two readings of /proc/stat.
cpu_ticks() { awk '/^cpu /{print $2+$3+$4+$5+$6+$7+$8, $5+$6, $6}' /proc/stat; }
idle_share() {
  read -r t0 i0 w0 <<<"$1"; read -r t1 i1 w1 <<<"$2"
  echo "$(echo "scale=0; 100 * ($i1 - $i0) / ($t1 - $t0)" | bc)%/$(echo "scale=0; 100 * ($w1 - $w0) / ($t1 - $t0)" | bc)%"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# Each run prints "seconds peak_kb pictures cpu_seconds idle/io".
# run_vantrel NAME PROGRAM: one process with every start address, a fresh data folder each run;
# its picture list goes to $work/NAME.list ("sum path" lines to NAME.named), its t_Url figures
# to NAME.urls, its addresses to NAME.pages-seen.
run_vantrel() {
  local name=$1 program=$2
  local dir="$work/run-$name"
  rm -rf "$dir"; mkdir -p "$dir"
  printf '[SQLConnection-SQLServer]\nProvider=SQLite\nDatabase=bench.db\n[AllocConsole]\nOpenConsole=false\n' \
    >"$dir/SQL_Config.ini"
  local extra=()
  [ -n "$connections" ] && [ "$name" = v ] && extra=(--connections "$connections")
  warm_sites
  settle
  local before after start end
  before=$(cpu_ticks)
  # crawl_statuses: the exit statuses that count as a finished run (4: some page or picture
  # could not be fetched, as on real sites with dead links).
  local status=0
  # The wall time is read around the run, as for the peers: time's own figure has 10 ms steps,
  # too coarse for a run of a tenth of a second.
  start=$(date +%s.%N)
  XDG_RUNTIME_DIR="$dir" /usr/bin/time -f "%e %M %U %S" -o "$dir/time" \
    "$program" -C "$dir" -q --depth "$crawl_depth" --capacity 128 "${extra[@]}" "${start_urls[@]}" \
    >"$dir/out" 2>"$dir/err" || status=$?
  end=$(date +%s.%N)
  if [[ " ${crawl_statuses:-0} " != *" $status "* ]]; then
    echo "$program failed ($status):" >&2; tail -5 "$dir/err" "$dir/out" >&2; exit 1
  fi
  after=$(cpu_ticks)
  list_pictures "$dir" "$work/$name.named" >"$work/$name.list"
  # t_Url: rows, distinct addresses, and addresses in a spelling no browser would request.
  sqlite3 "$dir/bench.db" "SELECT COUNT(*), COUNT(DISTINCT Url), SUM(Url LIKE '%#%' OR Url LIKE '%/./%'
    OR Url LIKE '%/../%' OR substr(Url, 8) LIKE '%//%') FROM t_Url" | tr '|' ' ' >"$work/$name.urls"
  sqlite3 "$dir/bench.db" "SELECT Url FROM t_Url" | sort >"$work/$name.pages-seen"
  # The last line: a status other than 0 puts a line of its own before it.
  read -r _ kb usr sys < <(tail -1 "$dir/time")
  echo "$(echo "$end - $start" | bc) $kb $(wc -l <"$work/$name.list") $(echo "$usr + $sys" | bc) $(idle_share "$before" "$after")"
}

# run_known_list NAME: the curl tool fetching a list of addresses known beforehand ($work/known.urls,
# one per line) over 5 connections at once, each answer to a file of its own: the same requests
# as a crawl with no page read, no link followed and nothing recorded. It uses the libcurl
# vantrel-crawl uses, so its time is what a run of these requests costs on this machine at the
# least.
run_known_list() {
  local name=$1
  local dir="$work/run-$name"
  rm -rf "$dir"; mkdir -p "$dir"
  # Each answer keeps its address's file name (so the picture lists find the pictures), after
  # its line number (so that equal names stay apart).
  awk '{ n = split($0, part, "/"); printf "url = \"%s\"\noutput = \"%s/%d_%s\"\n", $0, dir, NR, part[n] }' \
    dir="$dir" "$work/known.urls" >"$work/known.curlrc"
  local start end before after
  warm_sites
  settle
  before=$(cpu_ticks)
  start=$(date +%s.%N)
  /usr/bin/time -f "%M %U %S" -o "$dir/time" curl -s --parallel --parallel-max 5 -K "$work/known.curlrc" \
    >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  after=$(cpu_ticks)
  list_pictures "$dir" "$work/$name.named" >"$work/$name.list"
  local kb usr sys
  read -r kb usr sys < <(tail -1 "$dir/time")
  echo "$(echo "$end - $start" | bc) $kb $(wc -l <"$work/$name.list") $(echo "$usr + $sys" | bc) $(idle_share "$before" "$after")"
}

# run_peer NAME: wget, or wget2 with 5 or 1 threads, one process per site, all started together.
# Its picture list goes to $work/NAME.list (and NAME.named), the number of pages it saved to
# NAME.pages, their addresses to NAME.pages-seen.
run_peer() {
  local name=$1
  local dir="$work/run-$name"
  rm -rf "$dir"; mkdir -p "$dir"
  local command=()
  case "$name" in
    w) command=(wget -q) ;;
    w2t5) command=(wget2 -q --max-threads=5) ;;
    w2t1) command=(wget2 -q --max-threads=1) ;;
  esac
  local start end peak=0
  warm_sites
  settle
  local before after
  before=$(cpu_ticks)
  start=$(date +%s.%N)
  local pids=()
  local n=0 url
  for url in "${start_urls[@]}"; do
    n=$((n + 1))
    /usr/bin/time -f "%M %U %S" -o "$dir/time$n" "${command[@]}" -r -l "$peer_level" -A "$peer_accept" \
      -P "$dir/w$n" "$url" >/dev/null 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  end=$(date +%s.%N)
  after=$(cpu_ticks)
  local cpu=0 kb usr sys f
  for f in "$dir"/time*; do
    read -r kb usr sys < <(tail -1 "$f")
    [ "$kb" -gt "$peak" ] && peak=$kb
    cpu=$(echo "$cpu + $usr + $sys" | bc)
  done
  # Several processes run at once: their peaks add up.
  [ "$sites" -gt 1 ] && peak=$(for f in "$dir"/time*; do tail -1 "$f" | cut -d' ' -f1; done | paste -sd+ | bc)
  list_pictures "$dir" "$work/$name.named" >"$work/$name.list"
  find "$dir" -type f -name '*.html' | wc -l >"$work/$name.pages"
  (cd "$dir" && find . -type f -name '*.html' | sed 's|^\./w[0-9]*/|http://|') | sort >"$work/$name.pages-seen"
  echo "$(echo "$end - $start" | bc) $peak $(wc -l <"$work/$name.list") $cpu $(idle_share "$before" "$after")"
}

# The runners of a turn: short name, label, how it runs.
names=(v w w2t5 w2t1)
declare -A label=([v]=vantrel-crawl [w]=wget [w2t5]="wget2 5 thr" [w2t1]="wget2 1 thr" [vb]="vantrel (base)"
                  [k]="curl, list")
add_base_runner() { if [ -n "${VANTREL_CRAWL_BASE:-}" ]; then names+=(vb); fi; }
run_one() {
  case "$1" in
    v) run_vantrel v "$crawl" ;;
    vb) run_vantrel vb "$VANTREL_CRAWL_BASE" ;;
    k) run_known_list k ;;
    *) run_peer "$1" ;;
  esac
}

# run_turns R CHECK: R turns, each running every runner once in the same order (A B C D A B C D),
# then CHECK (a function) on that turn's results. Prints a line per turn; the times go to
# $work/NAME.txt, vantrel-crawl's ratio to each other runner to $work/NAME.ratio.
run_turns() {
  local runs=$1 check=$2 r name line result secs kb pics cpu idle vs
  for name in "${names[@]}"; do : >"$work/$name.txt"; : >"$work/$name.ratio"; done
  for r in $(seq 1 "$runs"); do
    line="run $r:"
    for name in "${names[@]}"; do
      result=$(run_one "$name")
      echo "$result" >>"$work/$name.txt"
      read -r secs kb pics cpu idle <<<"$result"
      line+=" | ${label[$name]} $(printf '%.2f' "$secs")s (CPU $(printf '%.2f' "$cpu")s, idle/io $idle) $pics pictures $kb KB"
    done
    echo "$line"
    vs=$(tail -1 "$work/v.txt" | cut -d' ' -f1)
    for name in "${names[@]}"; do
      [ "$name" = v ] && continue
      echo "$vs / $(tail -1 "$work/$name.txt" | cut -d' ' -f1)" | bc -l >>"$work/$name.ratio"
    done
    "$check"
  done
}

# report_medians: per runner the median time, pictures per second and peak memory, then the
# median ratios of vantrel-crawl to each of the others.
report_medians() {
  local name file secs kb pics
  for name in "${names[@]}"; do
    file="$work/$name.txt"
    secs=$(cut -d' ' -f1 "$file" | median)
    kb=$(cut -d' ' -f2 "$file" | median)
    pics=$(cut -d' ' -f3 "$file" | median)
    printf '%-15s median %6.2f s  %7.0f pictures/s  peak %6.1f MB  (%s pictures)  runs: %s\n' "${label[$name]}" \
      "$secs" "$(echo "$pics / $secs" | bc -l)" "$(echo "$kb / 1024" | bc -l)" "$pics" \
      "$(cut -d' ' -f1 "$file" | awk '{printf "%s%.2f", (NR > 1 ? " " : ""), $1}')"
  done
  for name in "${names[@]}"; do
    [ "$name" = v ] && continue
    printf 'median ratio vantrel-crawl / %s: %.2f\n' "${label[$name]}" "$(median <"$work/$name.ratio")"
  done
}
