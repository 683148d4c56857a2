#!/usr/bin/env bash
# Starts a throw-away PostgreSQL server for the ODBC tests: a fresh cluster in a temporary folder,
# listening on 127.0.0.1 only, on a free port, with one database and one login made for this run.
# Prints "export NAME=VALUE" and "cleanup CMD" lines on stdout (read by services.sh); everything
# else goes to stderr. Without a PostgreSQL server installed it prints nothing and the tests that
# need it skip; a server that is installed but does not start gives VANTREL_PG_PORT=0, so those
# tests fail rather than quietly skip.
set -euo pipefail

say() { echo "start-postgres: $*" >&2; }

pg_bin=""
for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V); do
  [ -x "$candidate/pg_ctl" ] && [ -x "$candidate/initdb" ] && pg_bin=$candidate
done
if [ -z "$pg_bin" ]; then
  say "no PostgreSQL server under /usr/lib/postgresql; the PostgreSQL tests will skip"
  exit 0
fi

# The psqlODBC driver as registered by odbc-postgresql; the Unicode one carries Chinese texts.
driver=$(odbcinst -q -d 2>/dev/null | tr -d '[]' | grep -x 'PostgreSQL Unicode' || true)
[ -n "$driver" ] || driver=$(odbcinst -q -d 2>/dev/null | tr -d '[]' | grep -i -m1 'postgres' || true)
if [ -z "$driver" ]; then
  say "no psqlODBC driver registered (odbcinst -q -d); install odbc-postgresql"
  echo "export VANTREL_PG_PORT=0"
  exit 0
fi

# The server refuses to run as root: as root it runs as the postgres account.
run_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

dir=$(mktemp -d /tmp/vantrel-pg.XXXXXX)
[ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
chmod 700 "$dir"
stop_cmd="$(printf '%q ' "$pg_bin/pg_ctl") -D $(printf '%q' "$dir/data") -m immediate -w stop"
if [ "$(id -u)" -eq 0 ]; then stop_cmd="runuser -u postgres -- $stop_cmd"; fi
cleanup_line="cleanup $stop_cmd >/dev/null 2>&1; rm -rf $(printf '%q' "$dir")"

fail() {
  say "$1"
  [ -f "$dir/server.log" ] && tail -n 20 "$dir/server.log" >&2
  run_pg "$pg_bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  echo "export VANTREL_PG_PORT=0"
  exit 0
}

# 31 bytes, the most the configuration file's password holds; the ";" checks that the ODBC
# connection string carries it intact.
password="Vt;$(head -c 64 /dev/urandom | od -An -tx1 | tr -d ' \n' | head -c 28)"
printf '%s\n' "$password" > "$dir/pwfile"
[ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir/pwfile"

run_pg "$pg_bin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C --auth-local=trust \
  --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; fail "initdb failed"; }

# A free port: try a few random ones; the server says so when a port is taken.
port=""
for attempt in 1 2 3 4 5 6 7 8; do
  candidate=$((20000 + RANDOM % 40000))
  if run_pg "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-p $candidate -c listen_addresses=127.0.0.1 -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
      start >/dev/null 2>&1; then
    port=$candidate
    break
  fi
  grep -q -i 'could not bind\|address already in use' "$dir/server.log" 2>/dev/null || break
done
[ -n "$port" ] || fail "the server did not start"

user=vantrel
db=vantrel
psql_admin() {
  run_pg "$pg_bin/psql" -X -q -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 "$@"
}
psql_admin -c "CREATE ROLE $user LOGIN CREATEDB PASSWORD '$password'" >/dev/null 2>&1 ||
  fail "could not create the login"
psql_admin -c "CREATE DATABASE $db OWNER $user" >/dev/null 2>&1 || fail "could not create the database"
rm -f "$dir/pwfile"

# Debian registers psqlODBC with its communication log on, which leaves a log file in /tmp for
# every test process; the tests read the same driver list with the logs off.
odbc_ini_dir="$dir/odbc"
mkdir -p "$odbc_ini_dir"
drivers_file=$(odbcinst -j 2>/dev/null | sed -n 's/^DRIVERS[. ]*: *//p')
sed -e 's/^CommLog *=.*/CommLog=0/' -e 's/^Debug *=.*/Debug=0/' "${drivers_file:-/etc/odbcinst.ini}" \
  >"$odbc_ini_dir/odbcinst.ini"

say "PostgreSQL $($pg_bin/postgres --version | awk '{print $3}') on 127.0.0.1:$port (driver \"$driver\")"
echo "$cleanup_line"
echo "export VANTREL_PG_PORT=$port"
echo "export VANTREL_PG_DB=$db"
echo "export VANTREL_PG_USER=$user"
echo "export VANTREL_PG_PASSWORD=$(printf '%q' "$password")"
echo "export VANTREL_PG_DRIVER=$(printf '%q' "$driver")"
echo "export ODBCSYSINI=$(printf '%q' "$odbc_ini_dir")"
