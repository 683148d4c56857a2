#!/usr/bin/env bash
# `services.sh run CMD...`: starts the services the tests talk to, runs CMD with their addresses in
# the environment, stops the services, and exits with CMD's status.
set -euo pipefail
[ "${1:-}" = run ] || { echo "usage: $0 run COMMAND..." >&2; exit 2; }
shift
here=$(cd "$(dirname "$0")" && pwd)
cleanup=()
trap 'for c in "${cleanup[@]}"; do eval "$c" || true; done' EXIT

# Each service script, when present, prints "export NAME=VALUE" lines and "cleanup CMD" lines.
for starter in "$here"/start-*.sh; do
  [ -e "$starter" ] || continue
  while IFS= read -r line; do
    case "$line" in
      export\ *) eval "$line" ;;
      cleanup\ *) cleanup+=("${line#cleanup }") ;;
    esac
  done < <("$starter")
done

status=0
"$@" || status=$?
exit $status
