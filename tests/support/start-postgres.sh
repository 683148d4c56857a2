#!/usr/bin/env bash
# Starts a throw-away PostgreSQL server for the ODBC tests: a fresh cluster in a temporary folder,
# listening on 127.0.0.1 only, on a free port, with one database and one login made for this run
# (private-postgres.sh does the work). Prints "export NAME=VALUE" and "cleanup CMD" lines on
# stdout (read by services.sh); everything else goes to stderr. Without a PostgreSQL server
# installed it prints nothing and the tests that need it skip; a server that is installed but does
# not start gives VANTREL_PG_PORT=0, so those tests fail rather than quietly skip.
set -euo pipefail

say() { echo "start-postgres: $*" >&2; }
here=$(cd "$(dirname "$0")" && pwd)
private=$here/private-postgres.sh

# Straight under /tmp, so the postgres account can reach it when the server runs as that account.
dir=$(mktemp -d /tmp/vantrel-pg.XXXXXX)
status=0
exports=$(VANTREL_PG_SERVER_OPTIONS="-c synchronous_commit=off" "$private" start "$dir") || status=$?
case "$status" in
  0)
    echo "cleanup $(printf '%q' "$private") remove $(printf '%q' "$dir") >/dev/null 2>&1"
    echo "$exports"
    ;;
  3)
    say "no PostgreSQL server under /usr/lib/postgresql; the PostgreSQL tests will skip"
    rm -rf "$dir"
    ;;
  *)
    say "no server for the PostgreSQL tests; they will fail"
    "$private" remove "$dir" >/dev/null 2>&1 || true
    echo "export VANTREL_PG_PORT=0"
    ;;
esac
