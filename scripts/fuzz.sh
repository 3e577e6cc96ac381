#!/usr/bin/env bash
# Builds the fuzz targets with clang-19, AddressSanitizer and UBSan in a build folder of their
# own and runs each for a given time:
#   scripts/fuzz.sh [seconds per target] [target ...]        (default 60 s, every target)
# Every crashing input is written to tests/fuzz/corpus/<target>/ (replayed by CTest in the
# normal build); inputs that only widen coverage stay in <build>/corpus/<target>/.
# A line per target (time run, new crash inputs) goes to <build>/fuzz-summary.txt.
# Environment: NORVANE_FUZZ_BUILD (build folder, default build-fuzz), JOBS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true
build=${NORVANE_FUZZ_BUILD:-build-fuzz}
all=(cable_frame http_reply settings auth_token rfc3339 link address release_page label_toast activity_log)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

for tool in clang-19 clang++-19; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is missing (apt-get install clang-19 libclang-rt-19-dev)" >&2; exit 2; }
done
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DNORVANE_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j"${JOBS:-3}" --target "${targets[@]/#/fuzz_}"

summary="$build/fuzz-summary.txt"
found=0
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in "${targets[@]}"; do
  crashes="$root/tests/fuzz/corpus/$t"
  work="$build/corpus/$t"
  mkdir -p "$crashes" "$work"
  before=$(find "$crashes" -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' -o -name 'timeout-*' | wc -l)
  start=$(date +%s)
  # Fork mode keeps fuzzing after a crash, so one known finding does not hide the others.
  "$build/tests/fuzz/fuzz_$t" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
    -artifact_prefix="$crashes/" "$work" "$crashes" >"$build/fuzz-$t.log" 2>&1 || true
  ran=$(( $(date +%s) - start ))
  after=$(find "$crashes" -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' -o -name 'timeout-*' | wc -l)
  new=$((after - before))
  [ $new -eq 0 ] || found=1
  execs=$(grep -o 'exec/s: [0-9]*' "$build/fuzz-$t.log" | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' "$build/fuzz-$t.log" | tail -1 || true)
  line="$(date -u +%FT%TZ) $t: ran ${ran}s, ${cov:-cov: ?}, ${execs:-exec/s: ?}, new crash inputs: $new"
  echo "$line" | tee -a "$summary"
done
exit $found
