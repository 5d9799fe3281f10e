#!/usr/bin/env bash
# Runs a command inside a private, throw-away desktop session: temporary HOME and XDG folders,
# an X server (Xvfb) with a window manager, and a private D-Bus session bus whose Secret Service
# is an unlocked GNOME Keyring. Nothing of the caller's own session is touched. What the session's
# daemons print goes to a log, so the command's own output is the last thing shown.
#   scripts/with-test-session.sh <command> [args...]
set -euo pipefail

session_dir=$(mktemp -d /tmp/vellora-session.XXXXXX)
log=$session_dir/session.log
export HOME=$session_dir/home
export XDG_CONFIG_HOME=$session_dir/config
export XDG_DATA_HOME=$session_dir/data
export XDG_CACHE_HOME=$session_dir/cache
export XDG_RUNTIME_DIR=$session_dir/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1

xvfb_pid=
bus_pid=
wm_pid=
cleanup() {
  # The bus first (its services go with it), then the window manager, then the X server.
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  sleep 0.2
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$session_dir"
}
trap cleanup EXIT

# The first free display number from 90 up.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >>"$log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.05
done

dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
  3>"$session_dir/bus-address" 4>"$session_dir/bus-pid" 2>>"$log"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$session_dir/bus-address")
export DBUS_SESSION_BUS_ADDRESS
bus_pid=$(head -n 1 "$session_dir/bus-pid")

# A fresh keyring, unlocked with a password that only guards this temporary one.
echo -n vellora-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>>"$log"
openbox >>"$log" 2>&1 &
wm_pid=$!

set +e
"$@"
status=$?
set -e
exit $status
