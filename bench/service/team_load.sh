#!/usr/bin/env bash
# service_load on the configurations a team server grows through, one after another on a
# throw-away PostgreSQL server (started and removed here):
#   SQLite, one instance (the default);
#   PostgreSQL, one instance straight and behind nginx;
#   PostgreSQL, two instances behind nginx.
#
#   bench/service/team_load.sh [BUILD_DIR] [service_load options: --clients N --seconds S ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build
if [[ $# -gt 0 && $1 != --* ]]; then
  build=$1
  shift
fi

state=$(mktemp -u /tmp/vellora-load-postgres.XXXXXX)
trap 'service/tests/postgres/postgres_server.sh stop "$state"' EXIT
service/tests/postgres/postgres_server.sh start "$state" >/dev/null
admin_url=$(sed -n 2p "$state")

# Each configuration on an empty database of its own.
on_postgres() {
  local name=load_$RANDOM$RANDOM
  psql "$admin_url" -X -q -c "CREATE DATABASE $name"
  "$build/service_load" --database "${admin_url/@\/vellora\?/@/$name?}" "$@" || status=1
  psql "$admin_url" -X -q -c "DROP DATABASE $name WITH (FORCE)"
}

status=0
"$build/service_load" "$@" || status=1
on_postgres --instances 1 "$@"
on_postgres --instances 1 --nginx on "$@"
on_postgres --instances 2 --nginx on "$@"
exit $status
