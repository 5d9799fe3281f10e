#!/usr/bin/env bash
# Installs, builds and starts Vellora together with its AI and sign-in service.
#
# Unless VELLORA_SERVICE_URL names a service elsewhere, vellora-service is started on loopback
# (http://127.0.0.1:47600 by default, or the loopback address VELLORA_SERVICE_URL names), with its
# data under ${XDG_DATA_HOME:-~/.local/share}/vellora-service. Its output (the sign-in links among
# it) appears in this terminal; it is stopped when the program exits. Options for the service
# (a model, SMTP, limits) go through its environment variables: see build/vellora-service --help.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh

service_url=${VELLORA_SERVICE_URL:-http://127.0.0.1:47600}
service_url=${service_url%/}
export VELLORA_SERVICE_URL=$service_url

# host:port to listen on when the address is a loopback one with an explicit port.
listen=
if [[ $service_url =~ ^http://(127\.[0-9]+\.[0-9]+\.[0-9]+|localhost|\[::1\]):([0-9]+)$ ]]; then
  host=${BASH_REMATCH[1]}
  [ "$host" = localhost ] && host=127.0.0.1
  listen=$host:${BASH_REMATCH[2]}
fi
if [ -z "$listen" ]; then
  echo "Using the service at $service_url"
  exec build/vellora
fi

service_answers() {
  curl --silent --fail --max-time 2 "$service_url/health" 2>/dev/null | grep -q '"ok"'
}

data_dir=${XDG_DATA_HOME:-$HOME/.local/share}/vellora-service
build/vellora-service --listen "$listen" --data "$data_dir" &
service_pid=$!
stop_service() {
  if kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for _ in $(seq 1 100); do
  service_answers && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
# A service that cannot bind ends at once; let it, so an earlier run's service is told apart.
sleep 0.2
if kill -0 "$service_pid" 2>/dev/null; then
  echo "Sign-in links are printed here. Open the settings, enter your e-mail, press the sign-in button,"
  echo "then open the link shown below and confirm."
elif service_answers; then
  echo "A service already answers at $service_url (an earlier run?); using it: its sign-in links appear where it runs."
else
  echo "vellora-service could not start on $listen; see the message above." >&2
  exit 1
fi

build/vellora
