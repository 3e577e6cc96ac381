#!/usr/bin/env bash
# Builds Norvane (the program only, not the tests) and starts it. Without a display it runs on a
# virtual one (Xvfb). NORVANE_JOBS sets the number of parallel build jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" norvane
prog="$top/build/norvane"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Norvane on a virtual X display (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$prog" "$@"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$prog" "$@"
fi
exec "$prog" "$@"
