#!/usr/bin/env bash
# The real program as a desktop has it: gnome-keyring with its prompter (gcr) on a display, in
# each keyring state, an activation link that starts the program, and a start that overlaps a
# quitting copy. Runs inside xvfb-run and dbus-run-session:
#   keyring_launch_e2e.sh <norvane> <norvane_fake_backend> <fake quitting instance> <output folder>
set -euo pipefail
prog=$1 fake_backend=$2 quitting=$3 out=$4
mkdir -p "$out"
rm -f "$out"/*.log

. "$(dirname "$0")/../support/program_test_lib.sh"
for tool in gnome-keyring-daemon xdotool gdbus secret-tool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
[ -f /usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service ] ||
  { echo "SKIP: the keyring's prompter (gcr) is not installed"; exit 0; }
# Services that D-Bus starts (the keyring, its prompter) get this test's folders and display.
dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR DISPLAY

# The keyring's dialogs: the windows of its prompter (gcr) that the user can see.
dialogs() { xdotool search --onlyvisible --class 'gcr-prompter' 2>/dev/null || true; }
no_dialog() { [ -z "$(dialogs)" ]; }
has_dialog() { [ -n "$(dialogs)" ]; }
# Every dialog that shows during the run, one line per window: a dialog nobody answers stays up,
# so looking a few times a second sees each one.
seen="$out/dialogs.log"
: >"$seen"
( while :; do
    for w in $(dialogs); do
      grep -q "^$w " "$seen" || echo "$w $(xdotool getwindowname "$w" 2>/dev/null)" >>"$seen"
    done
    sleep 0.2
  done ) &
pids+=($!)
dialogs_seen() { wc -l <"$seen"; }
# Cancels a dialog as the user does: the key goes to the focused window through the X server
# (GTK ignores keys sent straight to a window).
cancel_dialog() {
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool key Escape
}
keyring_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path / \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
    sed -n 's/.*uint32 \([0-9]*\).*/\1/p'
}
# The keyring daemon on this test's bus (started by D-Bus or by the test) ends with the test.
stop_keyring() {
  local k
  k=$(keyring_pid || true)
  [ -n "$k" ] && kill "$k" 2>/dev/null || true
}
trap 'stop_keyring; cleanup' EXIT
# Ends the keyring daemon; the next part starts from a fresh profile.
fresh_profile() {
  stop_keyring
  rm -rf "$HOME" && mkdir -p "$HOME"
}

# The fake backend runs while its standard input stays open.
mkfifo "$T/backend-in"
"$fake_backend" <"$T/backend-in" >"$out/backend.log" 2>&1 &
pids+=($!)
exec 3>"$T/backend-in"
wait_for 30 grep -q '"api"' "$out/backend.log" || fail "the fake backend did not start"
api=$(sed -n 's/.*"api":"\([^"]*\)".*/\1/p' "$out/backend.log" | head -n1)
configure() {
  mkdir -p "$XDG_CONFIG_HOME/norvane"
  printf '{"backend_url":"%s"}' "$api" >"$XDG_CONFIG_HOME/norvane/settings.json"
}
link="halvex://activate?code=E2EGOOD1&server=$(printf %s "$api" | sed 's/:/%3A/g; s#/#%2F#g')"

# --- 1. No login keyring (the daemon is started on demand), a link starts the program ------
# No dialog may appear: the secrets go to the sealed file, and the link activates the device.
configure
"$prog" "$link" >"$out/no-keyring.log" 2>&1 &
p=$!; pids+=("$p")
wait_for 90 has_line "$out/no-keyring.log" "Main window page loaded" || fail "main window did not load (no keyring)"
wait_for 60 has_line "$out/no-keyring.log" "Emitted deep-link-activation event to frontend" ||
  fail "the link that started the program was not delivered"
wait_for 60 has_line "$out/no-keyring.log" "Activation successful!" || fail "the link that started the program did not activate"
wait_for 60 has_line "$out/no-keyring.log" "WebSocket connected (Status: 101)" || fail "no connection after activation"
no_dialog && [ "$(dialogs_seen)" = 0 ] || fail "a keyring dialog appeared: $(cat "$seen")"
[ -f "$XDG_CONFIG_HOME/norvane/auth_token.txt" ] && [ -f "$XDG_CONFIG_HOME/norvane/device_id.txt" ] ||
  fail "the secrets are not in the sealed file"
[ "$(grep -c "has no default keyring" "$XDG_DATA_HOME/norvane/log/"* 2>/dev/null | awk -F: '{s+=$NF} END {print s}')" = 1 ] ||
  fail "the missing keyring was not said exactly once"
kill "$p"; wait "$p" 2>/dev/null || true
fresh_profile

# --- 2. A locked login keyring: the start asks once; background retries never ask -----------
printf pass | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1
wait_for 30 gdbus wait --session --timeout 1 org.freedesktop.secrets || fail "keyring did not start"
printf '%s' '{"token":"t-locked","websocket_url":"ws://127.0.0.1:1/cable","user_id":1,"user_name":"L","user_email":"l@example.com","expires_at":"2099-01-01T00:00:00Z","teams_app_url":null}' |
  secret-tool store --label=t service com.halvex.norvane account auth_token
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" >/dev/null
configure
"$prog" >"$out/locked.log" 2>&1 &
p=$!; pids+=("$p")
wait_for 90 has_dialog || fail "the start did not offer to unlock the keyring"
# A key pressed before the dialog has taken the focus is lost: press again while it stays.
for ((n = 0; n < 6; n++)); do
  cancel_dialog "$(dialogs | head -n1)"
  wait_for 5 no_dialog && break
done
no_dialog || fail "the unlock dialog did not close"
wait_for 60 has_line "$out/locked.log" "Keyring locked: unlock it to connect" || fail "a locked keyring was not reported"
# The background retries (after 5, 10, 20 s...) read the keyring again: none may ask again.
retries() { grep -c "Keyring locked: unlock it to connect (checked again)" "$out/locked.log" || true; }
retried_or_asked() { [ "$(retries)" -ge 2 ] || [ "$(dialogs_seen)" -gt 1 ]; }
wait_for 180 retried_or_asked || fail "the program did not retry ($(retries) retries)"
[ "$(dialogs_seen)" = 1 ] || fail "background retries raised more dialogs: $(cat "$seen")"
kill -0 "$p" || fail "the program ended"
kill "$p"; wait "$p" 2>/dev/null || true
fresh_profile

# --- 3. A start that overlaps a quitting copy ----------------------------------------------
# The copy still holds the name and leaves without answering: the start tries again and runs.
/usr/bin/python3 "$quitting" quit >"$out/quitting.log" 2>&1 &
pids+=($!)
wait_for 30 has_line "$out/quitting.log" "INSTANCE READY" || fail "the quitting copy did not start"
"$prog" >"$out/overlap.log" 2>&1 &
p=$!; pids+=("$p")
wait_for 90 has_line "$out/overlap.log" "Main window page loaded" || fail "no window after a start that overlapped a quitting copy"
kill "$p"; wait "$p" 2>/dev/null || true
# A copy that holds the name and refuses every call: a clear message and an end, never a hang.
/usr/bin/python3 "$quitting" refuse >"$out/refusing.log" 2>&1 &
pr=$!; pids+=("$pr")
wait_for 30 has_line "$out/refusing.log" "INSTANCE READY" || fail "the refusing copy did not start"
status=0
timeout 120 "$prog" >"$out/refused.log" 2>&1 || status=$?
[ "$status" = 1 ] || fail "a start whose registration keeps failing ended with $status, not 1"
has_line "$out/refused.log" "Norvane could not start" || fail "a failed registration gave no reason"
kill "$pr"; wait "$pr" 2>/dev/null || true
echo "PASS"
