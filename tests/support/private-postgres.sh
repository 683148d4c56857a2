#!/usr/bin/env bash
# A throw-away PostgreSQL cluster in a folder of its own, for the shared test server
# (start-postgres.sh) and for tests that must stop and start a server of their own without
# disturbing the tests that run beside them.
#
#   private-postgres.sh start DIR         a fresh cluster in DIR/data (DIR is made when missing),
#                                         listening on 127.0.0.1 only, on a free port, fsync off,
#                                         with the database and password login "vantrel"
#   private-postgres.sh stop DIR [MODE]   stops it (MODE: immediate, the default, fast or smart)
#   private-postgres.sh start-again DIR   starts the stopped cluster again, on the same port
#   private-postgres.sh remove DIR        stops it and deletes DIR
#
# "start" and "start-again" print "export NAME=VALUE" lines on stdout (VANTREL_PG_PORT, _DB,
# _USER, _PASSWORD, _DRIVER and ODBCSYSINI, whose odbcinst.ini has the driver's logs switched
# off) and keep them in DIR/env; everything else goes to stderr.
# Exit status: 0 done; 3 no PostgreSQL server is installed (nothing printed); 1 any failure.
set -euo pipefail

say() { echo "private-postgres: $*" >&2; }
usage() { say "usage: $0 start|stop|start-again|remove DIR [MODE]"; exit 1; }

[ $# -ge 2 ] || usage
command=$1
dir=$2
mode=${3:-immediate}
case "$mode" in immediate | fast | smart) ;; *) usage ;; esac

pg_bin=""
for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V); do
  [ -x "$candidate/pg_ctl" ] && [ -x "$candidate/initdb" ] && pg_bin=$candidate
done

# The server refuses to run as root: as root it runs as the postgres account.
run_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# The port and any further server options (VANTREL_PG_SERVER_OPTIONS at the first start) are kept
# with the cluster, so a restart listens where the clients look and behaves as before.
server_options() {
  echo "-p $1 -c listen_addresses=127.0.0.1 -k $dir -c fsync=off -c full_page_writes=off" \
    "-c max_connections=200 $(cat "$dir/options" 2>/dev/null || true)"
}

# Starts the cluster on the port given; the server's log goes to DIR/server.log. Fails with
# status 2 when the port is taken.
pg_start() {
  local before
  before=$(stat -c %s "$dir/server.log" 2>/dev/null || echo 0)
  run_pg "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$(server_options "$1")" start \
    >/dev/null 2>&1 && return 0
  # grep -c reads to the end: with pipefail, an early exit would fail the pipe.
  if tail -c +$((before + 1)) "$dir/server.log" 2>/dev/null |
    grep -c -i 'could not bind\|address already in use' >/dev/null; then
    return 2
  fi
  return 1
}

print_env() {
  cat "$dir/env"
}

start_fresh() {
  [ -n "$pg_bin" ] || exit 3
  # The psqlODBC driver as registered by odbc-postgresql; the Unicode one carries Chinese texts.
  local driver
  driver=$(odbcinst -q -d 2>/dev/null | tr -d '[]' | grep -x 'PostgreSQL Unicode' || true)
  [ -n "$driver" ] || driver=$(odbcinst -q -d 2>/dev/null | tr -d '[]' | grep -i -m1 'postgres' || true)
  [ -n "$driver" ] || { say "no psqlODBC driver registered (odbcinst -q -d); install odbc-postgresql"; exit 1; }

  mkdir -p "$dir"
  [ ! -e "$dir/data" ] || { say "$dir already holds a cluster"; exit 1; }
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
  chmod 700 "$dir"

  # 31 bytes, the most the configuration file's password holds; the ";" checks that the ODBC
  # connection string carries it intact.
  local password
  password="Vt;$(head -c 64 /dev/urandom | od -An -tx1 | tr -d ' \n' | head -c 28)"
  run_pg "$pg_bin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C --auth-local=trust \
    --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; say "initdb failed"; exit 1; }

  # A free port: a few random ones below the kernel's range of ephemeral ports, so the port is
  # still free when the cluster starts again after a stop; the server says so when it is taken.
  local low port="" attempt candidate status
  low=$(awk '{print $1}' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  [ "$low" -gt 21000 ] || low=32768
  printf '%s\n' "${VANTREL_PG_SERVER_OPTIONS:-}" >"$dir/options"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir/options"
  for attempt in 1 2 3 4 5 6 7 8; do
    candidate=$((20000 + RANDOM % (low - 20000)))
    status=0
    pg_start "$candidate" || status=$?
    if [ "$status" = 0 ]; then
      port=$candidate
      break
    fi
    [ "$status" = 2 ] || break
  done
  if [ -z "$port" ]; then
    say "the server did not start"
    [ -f "$dir/server.log" ] && tail -n 20 "$dir/server.log" >&2
    exit 1
  fi
  echo "$port" >"$dir/port"

  local user=vantrel db=vantrel
  psql_admin() {
    run_pg "$pg_bin/psql" -X -q -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 "$@"
  }
  psql_admin -c "CREATE ROLE $user LOGIN CREATEDB PASSWORD '$password'" >/dev/null 2>&1 ||
    { say "could not create the login"; exit 1; }
  psql_admin -c "CREATE DATABASE $db OWNER $user" >/dev/null 2>&1 || { say "could not create the database"; exit 1; }

  # Debian registers psqlODBC with its communication log on, which leaves a log file in /tmp for
  # every test process; the tests read the same driver list with the logs off.
  local odbc_ini_dir="$dir/odbc" drivers_file
  mkdir -p "$odbc_ini_dir"
  drivers_file=$(odbcinst -j 2>/dev/null | sed -n 's/^DRIVERS[. ]*: *//p')
  sed -e 's/^CommLog *=.*/CommLog=0/' -e 's/^Debug *=.*/Debug=0/' "${drivers_file:-/etc/odbcinst.ini}" \
    >"$odbc_ini_dir/odbcinst.ini"

  say "PostgreSQL $("$pg_bin/postgres" --version | awk '{print $3}') on 127.0.0.1:$port (driver \"$driver\")"
  {
    echo "export VANTREL_PG_PORT=$port"
    echo "export VANTREL_PG_DB=$db"
    echo "export VANTREL_PG_USER=$user"
    echo "export VANTREL_PG_PASSWORD=$(printf '%q' "$password")"
    echo "export VANTREL_PG_DRIVER=$(printf '%q' "$driver")"
    echo "export ODBCSYSINI=$(printf '%q' "$odbc_ini_dir")"
  } >"$dir/env"
  print_env
}

stop() {
  [ -n "$pg_bin" ] || exit 3
  [ -d "$dir/data" ] || { say "no cluster in $dir"; exit 1; }
  run_pg "$pg_bin/pg_ctl" -D "$dir/data" -m "$mode" -w -t 60 stop >/dev/null 2>&1 ||
    { say "the server did not stop"; exit 1; }
}

start_again() {
  [ -n "$pg_bin" ] || exit 3
  [ -f "$dir/port" ] || { say "no cluster in $dir"; exit 1; }
  # A stop a moment ago may leave the port in use for a little while: a few tries, 5 s at most.
  local attempt status
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    status=0
    pg_start "$(cat "$dir/port")" || status=$?
    if [ "$status" = 0 ]; then
      print_env
      return 0
    fi
    [ "$status" = 2 ] || break
    sleep 0.5
  done
  say "the server did not start again"
  tail -n 20 "$dir/server.log" >&2
  exit 1
}

case "$command" in
  start) start_fresh ;;
  stop) stop ;;
  start-again) start_again ;;
  remove)
    if [ -n "$pg_bin" ] && [ -d "$dir/data" ]; then
      run_pg "$pg_bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
  *) usage ;;
esac
