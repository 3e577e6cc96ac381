#!/usr/bin/env bash
# Builds everything and runs every test (C++, front end, browser, end-to-end) through CTest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
cd "$top"
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
