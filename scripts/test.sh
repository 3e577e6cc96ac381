#!/usr/bin/env bash
# Builds everything and runs every test (C++, front end, browser, end-to-end, package) through
# CTest. NORVANE_JOBS sets the number of parallel build and test jobs. Arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
. "$top/scripts/node.sh"
norvane_use_node "$top"
cd "$top"
ctest --test-dir build --output-on-failure -j "${NORVANE_JOBS:-$(nproc)}" "$@"
