#!/usr/bin/env bash
# Installs what is missing, builds the front end, then configures and builds the program
# incrementally in build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
if [ -f "$top/ui/package.json" ]; then
  cd "$top/ui"
  # npm ci only when the lock file changed since the last install.
  if [ ! -f node_modules/.norvane-lock ] || ! cmp -s package-lock.json node_modules/.norvane-lock; then
    npm ci --no-audit --no-fund
    cp package-lock.json node_modules/.norvane-lock
  fi
  npm run build --silent
fi
cd "$top"
jobs=$(nproc)
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja "$@"
cmake --build build -j "$jobs"
