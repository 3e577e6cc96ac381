# Sourced by the shell tests that start the real program (after setting $out, the folder whose
# *.log files are shown on failure). Gives a private temporary folder $T with HOME and the XDG
# folders in it, the list $pids of background processes stopped at exit, and the helpers below.
T=$(mktemp -d)
export HOME=$T/home XDG_CONFIG_HOME=$T/home/.config XDG_DATA_HOME=$T/home/.local/share \
       XDG_CACHE_HOME=$T/home/.cache XDG_RUNTIME_DIR=$T/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# The web process sandbox needs user namespaces; machines without them run the test unsandboxed.
if ! unshare --user --map-root-user true 2>/dev/null; then
  echo "note: user namespaces unavailable, web process sandbox disabled for this test"
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$T" 2>/dev/null || true
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; for f in "$out"/*.log; do echo "--- $f"; tail -n 40 "$f"; done; exit 1; }
# wait_for <seconds> <command...>: polls the condition until it holds or the time is up.
wait_for() {
  local limit=$(( $1 * 10 )); shift
  for ((i = 0; i < limit; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
has_line() { grep -qF -- "$2" "$1"; }
# The main window's id, if it is mapped. xdotool matches names ignoring case, and a kept call
# window is mapped off-screen for its first paint under GTK's default title "norvane": only the
# window titled exactly "Norvane" counts.
visible_main() {
  local w found=1
  for w in $(xdotool search --onlyvisible --name '^Norvane$' 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = Norvane ] && { echo "$w"; found=0; }
  done
  return $found
}
hidden_main() { ! visible_main >/dev/null; }
