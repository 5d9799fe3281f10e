#!/usr/bin/env bash
# Starts or stops several vellora-service instances on one machine, all on one PostgreSQL
# database, each on its own loopback port for the nginx in front of them.
#
#   instances.sh start COUNT FIRST_PORT RUN_DIR [vellora-service options...]
#   instances.sh stop RUN_DIR
#
# start runs COUNT instances on ports FIRST_PORT, FIRST_PORT+1, ... and returns once every one
# listens (or stops them all and fails). Each keeps RUN_DIR/instance-N.pid and writes its output
# (the sign-in links too, when no SMTP server is set) to RUN_DIR/instance-N.log.
#
# The environment names the database and everything shared, so no secret is on a command line:
#   VELLORA_SERVICE_DATABASE    postgresql://USER@HOST/DATABASE (required); the password in
#                               ~/.pgpass, PGPASSWORD or PGPASSFILE, or in the URL
#   VELLORA_SERVICE_PUBLIC_URL  the address of nginx, where sign-in links point
#   VELLORA_SERVICE_BINARY      the program (default: vellora-service on the PATH)
#   VELLORA_INSTANCE_HOST       the address the instances listen on (default 127.0.0.1; another
#                               when nginx runs on another machine)
# and any other VELLORA_* variable of vellora-service --help (limits, model, SMTP).
set -euo pipefail

usage() {
  echo "usage: $0 start COUNT FIRST_PORT RUN_DIR [vellora-service options...] | stop RUN_DIR" >&2
  exit 2
}

stop_all() {
  local run_dir=$1
  local pid_file pid
  for pid_file in "$run_dir"/instance-*.pid; do
    [[ -f $pid_file ]] || continue
    pid=$(cat "$pid_file")
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid_file in "$run_dir"/instance-*.pid; do
    [[ -f $pid_file ]] || continue
    pid=$(cat "$pid_file")
    # Requests under way are finished first; an instance still there after 30 s is killed.
    for _ in $(seq 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$pid_file"
  done
}

case ${1:-} in
start)
  [[ $# -ge 4 ]] || usage
  count=$2
  first_port=$3
  run_dir=$4
  shift 4
  if [[ -z ${VELLORA_SERVICE_DATABASE:-} ]]; then
    echo "$0: set VELLORA_SERVICE_DATABASE to the postgresql:// URL the instances share" >&2
    exit 2
  fi
  binary=${VELLORA_SERVICE_BINARY:-vellora-service}
  host=${VELLORA_INSTANCE_HOST:-127.0.0.1}
  mkdir -p "$run_dir"
  for ((index = 1; index <= count; index++)); do
    port=$((first_port + index - 1))
    # Each instance in its own session: a Ctrl-C at the terminal of this script does not reach it.
    setsid "$binary" --listen "$host:$port" "$@" >"$run_dir/instance-$index.log" 2>&1 </dev/null &
    echo $! >"$run_dir/instance-$index.pid"
  done
  for ((index = 1; index <= count; index++)); do
    pid=$(cat "$run_dir/instance-$index.pid")
    for _ in $(seq 300); do
      grep -q "^vellora-service listening on " "$run_dir/instance-$index.log" && break
      if ! kill -0 "$pid" 2>/dev/null; then
        echo "$0: instance $index did not start:" >&2
        cat "$run_dir/instance-$index.log" >&2
        stop_all "$run_dir"
        exit 1
      fi
      sleep 0.1
    done
    if ! grep -q "^vellora-service listening on " "$run_dir/instance-$index.log"; then
      echo "$0: instance $index did not listen within 30 s" >&2
      stop_all "$run_dir"
      exit 1
    fi
    echo "instance $index: pid $pid, $(grep -m1 '^vellora-service listening on ' "$run_dir/instance-$index.log")"
  done
  ;;
stop)
  [[ $# -eq 2 ]] || usage
  stop_all "$2"
  ;;
*)
  usage
  ;;
esac
