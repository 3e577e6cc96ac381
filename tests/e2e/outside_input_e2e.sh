#!/usr/bin/env bash
# The real program against hostile input from outside. Runs inside xvfb-run and dbus-run-session:
#   outside_input_e2e.sh <norvane> <output folder>
# - a stored sign-in whose WebSocket address has an empty query before a fragment, and a second
#   launch with such a link: both must leave the program running;
# - a stored sign-in with a plain ws:// address to another host: refused, never connected;
# - temporary files of killed saves are removed at start, nothing else; data and log folders
#   are 0700, their files 0600;
# - decoded link values cannot forge console lines, and no part of an activation code is printed.
set -euo pipefail
prog=$1 out=$2
mkdir -p "$out"
rm -f "$out"/*.log

source "$(dirname "$0")/e2e_env.sh"
export NO_COLOR=1   # any escape sequence in the output then came from outside
mode() { stat -c %a "$1"; }

# A keyring of our own, unlocked and empty: the sign-in is read from the fallback file.
sh -c 'printf e2e | exec gnome-keyring-daemon --foreground --unlock --components=secrets' >"$out/keyring.log" 2>&1 &
pids+=($!)
wait_for 30 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"' ||
  fail "the keyring did not start"

# A backend on loopback that knows the device, so the program goes on to the WebSocket.
/usr/bin/python3 - "$T/port" >"$out/backend.log" 2>&1 <<'PY' &
import http.server, json, sys
status = {"device_id": "d", "device_name": "n", "platform": "linux", "app_version": "1.5.0", "active": True,
          "last_seen_at": "2026-01-01T00:00:00Z", "activated_at": "2026-01-01T00:00:00Z",
          "token_expires_at": "2099-01-01T00:00:00Z", "user": {"id": 1, "name": "Erin", "email": "erin@example.com"},
          "websocket": {"url": "wss://127.0.0.1:9/cable", "channel": "NotificationsChannel"}, "teams_app_url": None}
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        ok = self.path == "/api/v1/desktop/me"
        body = json.dumps(status if ok else {"error": "not found"}).encode()
        self.send_response(200 if ok else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
pids+=($!)
wait_for 30 test -s "$T/port" || fail "the fake backend did not start"
backend=http://127.0.0.1:$(cat "$T/port")

conf=$XDG_CONFIG_HOME/norvane data=$XDG_DATA_HOME/norvane
mkdir -p -m 700 "$conf"
mkdir -p -m 755 "$data/log"        # as an earlier version left them
chmod 755 "$data"
printf '{"backend_url":"%s"}' "$backend" >"$conf/settings.json"
sign_in() {
  printf '{"token":"e2e-secret-token","websocket_url":"%s","user_id":1,"user_name":"Erin","user_email":"erin@example.com","expires_at":"2099-01-01T00:00:00Z","teams_app_url":null}' \
    "$1" >"$conf/auth_token.txt"
}
sign_in 'wss://127.0.0.1:9/cable?#x'
for f in .settings.json.AbC123 .auth_token.txt.zz99ZZ .device_id.txt.000000; do echo stale >"$conf/$f"; done
echo mine >"$conf/.settings.json.keep"

# --- start with the stored address, then a second launch with such a link ---------------
"$prog" >"$out/program.log" 2>&1 &
p1=$!; pids+=("$p1")
wait_for 90 has_line "$out/program.log" "Main window page loaded" || fail "main window page did not load"
wait_for 30 has_line "$out/program.log" "🔌 WebSocket URL: wss://127.0.0.1:9/cable?#x" ||
  fail "no connection attempt with the stored address"
wait_for 30 has_line "$out/program.log" "Connection failed (will retry): Invalid WebSocket address" ||
  fail "the connection attempt did not end with a clear error"
sleep 1
kill -0 "$p1" 2>/dev/null || fail "the program ended with the stored address"

"$prog" 'halvex://activate?#code=x' >"$out/second.log" 2>&1 || fail "second launch exited with $?"
wait_for 30 has_line "$out/program.log" "Deep link from single-instance argv: halvex://activate?#code=x" ||
  fail "the first instance did not get the link"
sleep 1
kill -0 "$p1" 2>/dev/null || fail "the program ended with the link"
has_line "$out/program.log" "Activation code:" && fail "the fragment was read as an activation code"
"$prog" 'halvex://activate?code=AB,CDEF9876&server=x%0A%1B%5B31m%E2%9C%85+Activation+successful!' \
  >"$out/second-inject.log" 2>&1 || fail "second launch exited with $?"
wait_for 30 has_line "$out/program.log" '🌐 Server URL: x\n\u{1b}[31m✅ Activation successful!' ||
  fail "the decoded server was not printed escaped"
grep -q $'\x1b' "$out/program.log" && fail "an escape sequence from outside reached the console"
grep -q "CDEF9876" "$out/program.log" && fail "part of the activation code was printed"
kill -0 "$p1" 2>/dev/null || fail "the program ended"
grep -q "e2e-secret-token" "$out/program.log" && fail "the token was printed"

# Only our own stale temporary files went.
for f in .settings.json.AbC123 .auth_token.txt.zz99ZZ .device_id.txt.000000; do
  [ ! -e "$conf/$f" ] || fail "stale $f was not removed"
done
[ -e "$conf/.settings.json.keep" ] || fail "a file not of our pattern was removed"
has_line "$out/program.log" "Removed 3 stale temporary file(s)" || fail "the clean-up was not reported"

# Data and log folders and their files are the user's alone.
[ "$(mode "$data")" = 700 ] || fail "data folder is $(mode "$data")"
[ "$(mode "$data/log")" = 700 ] || fail "log folder is $(mode "$data/log")"
for f in "$data"/log/norvane.log.* "$data/debug.log"; do
  [ "$(mode "$f")" = 600 ] || fail "$f is $(mode "$f")"
done
kill "$p1"; wait "$p1" 2>/dev/null || true

# --- a plain ws:// address to another host: refused before any connection -----------------
sign_in 'ws://192.0.2.1:9/cable'
"$prog" >"$out/plain.log" 2>&1 &
p2=$!; pids+=("$p2")
wait_for 90 has_line "$out/plain.log" "Refusing an unencrypted WebSocket address for 192.0.2.1" ||
  fail "the plain address was not refused"
has_line "$out/plain.log" "Connecting to WebSocket" && fail "a connection was attempted"
kill -0 "$p2" 2>/dev/null || fail "the program ended"
kill "$p2"; wait "$p2" 2>/dev/null || true
echo "PASS"
