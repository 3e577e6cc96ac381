#!/usr/bin/env bash
# Builds the C++ code and its tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the unit and scenario tests there (not the front-end, end-to-end and
# package tests, which the normal build runs). Run after scripts/build.sh, whose front-end
# output it embeds. NORVANE_JOBS sets the parallel build and test jobs; arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. "$top/scripts/node.sh"
norvane_use_node "$top"
. "$top/scripts/build_jobs.sh"
jobs=$(norvane_build_jobs 3)
# Line tables only and light optimisation: stack traces keep their lines, the build stays small.
configure=(-DNORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
# A compiler launcher (ccache) is used only when asked for, so CI keeps no cache outside the tree.
[ -n "${NORVANE_LAUNCHER:-}" ] && configure+=(-DCMAKE_C_COMPILER_LAUNCHER="$NORVANE_LAUNCHER" -DCMAKE_CXX_COMPILER_LAUNCHER="$NORVANE_LAUNCHER")
[ -f build-asan/build.ninja ] || configure+=(-G Ninja)
cmake -S . -B build-asan "${configure[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
jobs=${NORVANE_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
# Memory the libraries keep until the process ends is not reported (tests/sanitizers/lsan.supp).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/sanitizers/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE '^(ui|e2e|package)$' "$@"
