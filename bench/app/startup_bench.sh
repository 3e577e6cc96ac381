#!/usr/bin/env bash
# Start-up time (process start -> main window's page loaded) and idle memory (PSS) of the
# program and its web and network processes. Runs inside xvfb-run and dbus-run-session:
#   startup_bench.sh <norvane> [runs] [idle seconds]
set -euo pipefail
prog=$1 runs=${2:-5} idle=${3:-5}
T=$(mktemp -d)
export HOME=$T/home XDG_CONFIG_HOME=$T/home/.config XDG_DATA_HOME=$T/home/.local/share \
       XDG_CACHE_HOME=$T/home/.cache XDG_RUNTIME_DIR=$T/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
if ! unshare --user --map-root-user true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$T" 2>/dev/null || true' EXIT

descendants() { local c; for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }
pss_kib() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

times=()
for ((r = 1; r <= runs; r++)); do
  log=$T/run$r.log
  : >"$log"
  start=$(date +%s%N)
  "$prog" >"$log" 2>&1 &
  pid=$!
  until grep -q "Main window page loaded" "$log"; do
    kill -0 "$pid" 2>/dev/null || { echo "program ended early:"; cat "$log"; exit 1; }
    sleep 0.005
  done
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000000 )))
  if [ "$r" -eq "$runs" ]; then
    sleep "$idle"   # let the page settle: this is the idle figure
    printf '%-28s %8s\n' "process" "PSS KiB"
    total=0
    for p in "$pid" $(descendants "$pid"); do
      name=$(tr -d '\0' <"/proc/$p/comm" 2>/dev/null || echo "?")
      k=$(pss_kib "$p"); total=$((total + k))
      printf '%-28s %8d\n' "$name ($p)" "$k"
    done
    printf '%-28s %8d\n' "total" "$total"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "start-up to page loaded (ms), $runs runs, sorted: $sorted"
echo "median: $(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}') ms"
