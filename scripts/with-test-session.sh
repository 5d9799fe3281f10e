#!/usr/bin/env bash
# Runs a command inside a private, throw-away desktop session: temporary HOME and XDG folders,
# an X server (Xvfb) with a window manager, and a private D-Bus session bus whose Secret Service
# is an unlocked GNOME Keyring. Nothing of the caller's own session is touched.
#   scripts/with-test-session.sh <command> [args...]
set -euo pipefail

session_dir=$(mktemp -d /tmp/vellora-session.XXXXXX)
export HOME=$session_dir/home
export XDG_CONFIG_HOME=$session_dir/config
export XDG_DATA_HOME=$session_dir/data
export XDG_CACHE_HOME=$session_dir/cache
export XDG_RUNTIME_DIR=$session_dir/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1

xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$session_dir"
}
trap cleanup EXIT

# The first free display number from 90 up.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$session_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.05
done

# Inside the private bus: unlock a fresh keyring (the password only guards this temporary one),
# start a window manager, then run the command.
set +e
dbus-run-session -- bash -c '
  echo -n vellora-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  openbox >/dev/null 2>&1 &
  "$@"
  status=$?
  kill %1 2>/dev/null
  exit $status
' bash "$@"
status=$?
set -e
exit $status
