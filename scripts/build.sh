#!/usr/bin/env bash
# Installs what is missing, builds the front end when its sources changed, then configures and
# builds incrementally in build/. Arguments: build targets (default: everything) and -D...
# settings for CMake.
# NORVANE_JOBS sets the number of parallel build jobs (default: the number of processors, fewer
# when memory is short).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
configure=() targets=() program_only=true
for arg in "$@"; do
  case $arg in -D*) configure+=("$arg") ;; *) targets+=(--target "$arg") ;; esac
  [ "$arg" = norvane ] || program_only=false
done
[ ${#targets[@]} -gt 0 ] || program_only=false
# Building the program alone (scripts/run.sh) installs only what it needs, and leaves the tests
# out of the configuration until their packages are there.
if $program_only; then
  "$top/scripts/deps.sh" run
  tests=ON
  "$top/scripts/deps.sh" --check all || tests=OFF
else
  "$top/scripts/deps.sh" all
  tests=ON
fi
. "$top/scripts/node.sh"
norvane_use_node "$top"
cd "$top"
. "$top/scripts/build_jobs.sh"
jobs=$(norvane_build_jobs 2)
[[ " ${configure[*]} " == *" -DNORVANE_BUILD_TESTS"* ]] ||
  grep -qxF "NORVANE_BUILD_TESTS:BOOL=$tests" build/CMakeCache.txt 2>/dev/null || configure+=("-DNORVANE_BUILD_TESTS=$tests")
# Warnings are errors in CI.
[ "${CI:-}" != true ] || configure+=(-DNORVANE_WERROR=ON)
[ -f build/build.ninja ] || configure+=(-G Ninja)
# The tools found at configure time must be the ones chosen above.
for var in NORVANE_NODE=node NPM_EXECUTABLE=npm; do
  want=$(command -v "${var#*=}")
  grep -qxF "${var%%=*}:FILEPATH=$want" build/CMakeCache.txt 2>/dev/null || configure+=("-D${var%%=*}:FILEPATH=$want")
done
# Configured before the front end is built: the front end takes this build's version and
# default backend address from it (build/ui-values.json).
if [ ${#configure[@]} -gt 0 ]; then
  cmake -S . -B build "${configure[@]}"
else
  cmake --build build --target build.ninja >/dev/null   # configures again only when needed
fi
if [ -f "$top/ui/package.json" ]; then
  cd "$top/ui"
  # npm ci when the lock file, Node or npm changed since the last install: packages with
  # native parts are installed for one Node.
  installed="lock $(sha256sum package-lock.json | cut -d' ' -f1) node $(node --version) npm $(npm --version)"
  if [ ! -f node_modules/.norvane-installed ] || [ "$(cat node_modules/.norvane-installed)" != "$installed" ]; then
    npm ci --no-audit --no-fund
    # npm can end with status 0 after failing ("Exit handler never called!"): it writes its
    # record of the installed tree only when it finished.
    if [ ! -f node_modules/.package-lock.json ]; then
      echo "npm ci did not finish installing the front end's packages (npm's errors above)." >&2
      exit 1
    fi
    printf '%s\n' "$installed" >node_modules/.norvane-installed
  fi
  # The front end is built again only when one of its sources or the build's values changed.
  export NORVANE_UI_VALUES="$top/build/ui-values.json"
  sources=$( (find . \( -path ./node_modules -o -path ./dist -o -path ./test-results -o -path ./playwright-report \) \
              -prune -o -type f -print0; printf '%s\0' "$NORVANE_UI_VALUES") | sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
  built="$sources node $(node --version)"
  if [ ! -f dist/index.html ] || [ ! -f node_modules/.norvane-built ] || [ "$(cat node_modules/.norvane-built)" != "$built" ]; then
    npm run build --silent
    printf '%s\n' "$built" >node_modules/.norvane-built
  fi
  cd "$top"
fi
cmake --build build -j "$jobs" "${targets[@]}"
