#!/usr/bin/env bash
# The real program against a hostile backend and a hostile environment. Runs inside xvfb-run and
# dbus-run-session:
#   hostile_backend_e2e.sh <norvane> <norvane_fake_backend> <output folder>
# - inspector server variables in the environment of a normal start open no port;
# - calls whose caller names are near a megabyte leave debug.log near its bound: each line cut
#   with a mark, one rotation for the oversized file an earlier version left, none after;
# - direction controls in a link reach the console escaped.
set -euo pipefail
prog=$1 backend=$2 out=$3
mkdir -p "$out"
rm -f "$out"/*.log

. "$(dirname "$0")/../support/program_test_lib.sh"
export NO_COLOR=1 SDL_AUDIODRIVER=dummy

# A keyring of our own, unlocked and empty: the sign-in is read from the fallback file.
sh -c 'printf e2e | exec gnome-keyring-daemon --foreground --unlock --components=secrets' >"$out/keyring.log" 2>&1 &
pids+=($!)
wait_for 30 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"' ||
  fail "the keyring did not start"

# The fake backend runs until its standard input closes: that is when this script ends.
mkfifo "$T/backend-in"
"$backend" <"$T/backend-in" >"$T/backend.json" 2>"$out/backend.log" &
pids+=($!)
exec 3>"$T/backend-in"
wait_for 30 test -s "$T/backend.json" || fail "the fake backend did not start"
url() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$T/backend.json" "$1"; }
api=$(url api) cable=$(url cable) control=$(url control)

conf=$XDG_CONFIG_HOME/norvane data=$XDG_DATA_HOME/norvane
mkdir -p -m 700 "$conf" "$data"
printf '{"backend_url":"%s"}' "$api" >"$conf/settings.json"
printf '{"token":"e2e-token","websocket_url":"%s","user_id":5,"user_name":"Erin Example","user_email":"erin@example.com","expires_at":"2099-01-01T00:00:00Z","teams_app_url":null}' \
  "$cable" >"$conf/auth_token.txt"

# debug.log as an earlier version left it after such calls: six entries of a megabyte each.
/usr/bin/python3 - "$data/debug.log" <<'PY'
import json, sys
with open(sys.argv[1], "w") as f:
    for i in range(6):
        entry = {"id": "old-%d" % i, "message": "[old] Incoming call (+1, " + "O" * 1040000 + ")",
                 "timestamp": "2026-01-01 00:00:00", "type": "info"}
        f.write(json.dumps(entry, separators=(",", ":")) + "\n")
PY
chmod 600 "$data/debug.log"

# Two ports nobody listens on, named as inspector servers.
read -r http_port remote_port < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
listening() { /usr/bin/python3 -c '
import socket, sys
try: socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2)
except OSError: sys.exit(1)' "$1"; }

WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:$http_port WEBKIT_INSPECTOR_SERVER=127.0.0.1:$remote_port \
  "$prog" >"$out/program.log" 2>&1 &
p=$!; pids+=("$p")
wait_for 90 has_line "$out/program.log" "Main window page loaded" || fail "main window page did not load"
wait_for 60 has_line "$out/program.log" "Subscribed to NotificationsChannel successfully" ||
  fail "the program did not subscribe"

# --- inspector servers ------------------------------------------------------------------
has_line "$out/program.log" \
  "🔒 Ignoring WEBKIT_INSPECTOR_SERVER and WEBKIT_INSPECTOR_HTTP_SERVER: a web inspector server is opened only under --test-automation" ||
  fail "the cleared inspector variables were not reported"
[ "$(grep -c "🔒 Ignoring WEBKIT_INSPECTOR" "$out/program.log")" = 1 ] || fail "the inspector note was not printed once"
listening "$http_port" && fail "an HTTP inspector server listens on $http_port"
listening "$remote_port" && fail "a remote inspector server listens on $remote_port"

# --- calls with megabyte caller names ----------------------------------------------------
calls=20
/usr/bin/python3 - "$control" "$calls" <<'PY' || fail "the calls could not be pushed"
import json, sys, urllib.request
control, calls = sys.argv[1], int(sys.argv[2])
for i in range(calls):
    message = {"type": "incoming_call",
               "data": {"call_id": "huge-call-%02d" % i, "from": "+15550100", "caller_name": "N" * 1040000}}
    body = json.dumps(message).encode()
    reply = json.load(urllib.request.urlopen(urllib.request.Request(control + "/push", data=body), timeout=60))
    if not reply.get("ok"): sys.exit("push %d refused" % i)
PY
call_entries() { grep -c "Incoming call (+15550100, NNNN" "$data/debug.log" || true; }
wait_for 120 sh -c "[ \$(grep -c 'Incoming call (+15550100, NNNN' '$data/debug.log') -ge $calls ]" ||
  fail "only $(call_entries) of $calls calls reached debug.log"

size=$(stat -c %s "$data/debug.log")
[ "$size" -le 5242880 ] || fail "debug.log is $size bytes"
longest=$(LC_ALL=C awk '{ if (length($0) > n) n = length($0) } END { print n }' "$data/debug.log")
[ "$longest" -le 4096 ] || fail "a line of debug.log holds $longest bytes"
[ "$(grep -c ' bytes cut\]' "$data/debug.log")" -ge $((calls + 6)) ] || fail "cut entries carry no mark"
rotations=$(grep -c "📝 Rotated logs" "$out/program.log" || true)
[ "$rotations" = 1 ] || fail "debug.log was rotated $rotations times"
has_line "$out/program.log" "📝 Rotated logs: kept 6 of 6 entries" || fail "the old entries were not kept"

# --- direction controls in a link -------------------------------------------------------
"$prog" 'halvex://activate?code=AB12CD34&server=https://x.example%E2%80%AE%E2%81%A6moc.live' \
  >"$out/second.log" 2>&1 || fail "second launch exited with $?"
wait_for 30 has_line "$out/program.log" '🌐 Server URL: https://x.example\u{202e}\u{2066}moc.live' ||
  fail "the server was not printed with its direction controls escaped"
grep -qF -e "$(printf '\xe2\x80\xae')" -e "$(printf '\xe2\x81\xa6')" "$out/program.log" &&
  fail "a direction control reached the console"

kill -0 "$p" 2>/dev/null || fail "the program ended"
kill "$p"; wait "$p" 2>/dev/null || true
echo "PASS"
