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
keyring_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path / \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
    sed -n 's/.*uint32 \([0-9]*\).*/\1/p'
}
# Ends the program and the keyring daemon; the next part starts from a fresh profile.
fresh_profile() {
  local k
  k=$(keyring_pid || true)
  [ -n "$k" ] && kill "$k" 2>/dev/null || true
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
wait_for 60 grep -q "WebSocket connected" "$XDG_DATA_HOME/norvane/debug.log" || fail "no connection after activation"
no_dialog || fail "a keyring dialog appeared: $(for w in $(dialogs); do xdotool getwindowname "$w"; done)"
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
xdotool key --window "$(dialogs | head -n1)" Escape
wait_for 30 no_dialog || fail "the unlock dialog did not close"
wait_for 60 has_line "$out/locked.log" "Keyring locked: unlock it to connect" || fail "a locked keyring was not reported"
# The retries run every 5 s at first: none of them may ask again.
for ((i = 0; i < 300; i++)); do
  has_dialog && fail "a background retry raised another dialog"
  sleep 0.1
done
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
