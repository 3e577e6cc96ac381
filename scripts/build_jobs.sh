# Sourced by the build scripts. norvane_build_jobs prints how many compilers to run at once:
# NORVANE_JOBS when set, else the number of processors, fewer when memory is short (a translation
# unit that pulls in the WebSocket library takes up to 2 GB, more with sanitizers).
norvane_build_jobs() {
  local per_job_kb=$(( ${1:-2} * 1024 * 1024 )) available_kb jobs
  if [ -n "${NORVANE_JOBS:-}" ]; then echo "$NORVANE_JOBS"; return; fi
  available_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  jobs=$(( available_kb / per_job_kb ))
  [ "$jobs" -le "$(nproc)" ] || jobs=$(nproc)
  [ "$jobs" -ge 1 ] || jobs=1
  echo "$jobs"
}
