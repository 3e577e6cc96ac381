#!/usr/bin/env bash
# One command for the call and idle benchmark of the real program:
#   call_bench.sh <norvane_call_bench> [--short] [--calls N] [--idle S] [label=]<norvane> ...
# Gives the harness a virtual display and a private session bus of its own.
set -euo pipefail
harness=$1; shift
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$harness" "$@"
