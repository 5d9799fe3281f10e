#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests and the load benchmark.
#
#   postgres_server.sh start STATE_FILE   initdb and start a server in a new temporary folder,
#                                         listening only on a socket in that folder; writes the
#                                         folder and an administrator's URL to STATE_FILE
#   postgres_server.sh stop STATE_FILE    stop it and remove the folder and STATE_FILE
#
# PostgreSQL refuses to run as root: run as root, the server runs as the user nobody. The
# administrator's password is made at random for each server; only STATE_FILE (readable by its
# owner alone) holds it.
set -euo pipefail

action=${1:-}
state_file=${2:-}
if [[ -z $action || -z $state_file ]]; then
  echo "usage: $0 start|stop STATE_FILE" >&2
  exit 2
fi

bin_dir=/usr/lib/postgresql/15/bin
if [[ ! -x $bin_dir/postgres ]]; then
  bin_dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
if [[ -z $bin_dir || ! -x $bin_dir/postgres ]]; then
  echo "$0: no PostgreSQL server under /usr/lib/postgresql (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

as_server_user=()
server_user=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
  server_user=nobody
  as_server_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env --)
fi

stop_server() {
  local folder=$1
  if [[ -f $folder/data/postmaster.pid ]]; then
    "${as_server_user[@]}" "$bin_dir/pg_ctl" -D "$folder/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$folder"
}

case $action in
start)
  if [[ -f $state_file ]]; then
    # Left by a run that ended without its clean-up: nothing of it is kept.
    stop_server "$(sed -n 1p "$state_file")"
    rm -f "$state_file"
  fi
  folder=$(mktemp -d /tmp/vellora-postgres.XXXXXX)
  chmod 755 "$folder"
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  umask 077
  printf '%s\n' "$password" >"$folder/password"
  mkdir "$folder/data"
  if [[ $server_user != $(id -un) ]]; then
    chown -R "$server_user:" "$folder/data" "$folder/password"
    chown "$server_user:" "$folder"
  fi
  if ! "${as_server_user[@]}" "$bin_dir/initdb" -D "$folder/data" -U vellora --auth=scram-sha-256 \
    --pwfile="$folder/password" -E UTF8 --locale=C --no-sync >"$folder/initdb.log" 2>&1; then
    cat "$folder/initdb.log" >&2
    rm -rf "$folder"
    exit 1
  fi
  rm -f "$folder/password"
  # Only a socket in the folder: servers of parallel runs never meet on a port.
  if ! "${as_server_user[@]}" "$bin_dir/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$folder' -c max_connections=300" start >/dev/null; then
    cat "$folder/server.log" >&2
    stop_server "$folder"
    exit 1
  fi
  PGPASSWORD=$password "$bin_dir/psql" -h "$folder" -U vellora -d postgres -q -v ON_ERROR_STOP=1 \
    -c "CREATE DATABASE vellora" >/dev/null
  umask 077
  {
    echo "$folder"
    echo "postgresql://vellora:$password@/vellora?host=$folder"
  } >"$state_file"
  echo "PostgreSQL on $folder (as $server_user)"
  ;;
stop)
  if [[ -f $state_file ]]; then
    stop_server "$(sed -n 1p "$state_file")"
    rm -f "$state_file"
  fi
  ;;
*)
  echo "usage: $0 start|stop STATE_FILE" >&2
  exit 2
  ;;
esac
