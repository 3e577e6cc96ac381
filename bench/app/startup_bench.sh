#!/usr/bin/env bash
# One command for the start-up benchmark:
#   startup_bench.sh <norvane_startup_bench> [--runs N] [--peer CHROMIUM UI_DIST] [--floor PROGRAM] [label=]<norvane> ...
# Gives the harness a virtual display and a private session bus of its own.
set -euo pipefail
harness=$1; shift
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$harness" "$@"
