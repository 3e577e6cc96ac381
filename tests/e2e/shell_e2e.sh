#!/usr/bin/env bash
# End-to-end test of the application shell. Runs inside xvfb-run and dbus-run-session:
#   shell_e2e.sh <norvane> <norvane_probe> <x11 close helper> <output folder>
# The screenshot of the main window and the program logs are kept in the output folder.
set -euo pipefail
prog=$1 probe=$2 closer=$3 out=$4
mkdir -p "$out"
rm -f "$out"/*.log "$out"/main-window.png

. "$(dirname "$0")/../support/program_test_lib.sh"

# --- the real program -------------------------------------------------------------------
# Without a display it cannot start: an abnormal end with status 101 and the reason.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$prog" >"$out/nodisplay.log" 2>&1 || status=$?
[ "$status" = 101 ] || fail "start without a display ended with $status, not 101"
has_line "$out/nodisplay.log" "Running the application failed: no display available" ||
  fail "start without a display gave no reason"

"$prog" >"$out/program.log" 2>&1 &
p1=$!; pids+=("$p1")
wait_for 90 has_line "$out/program.log" "Main window page loaded" || fail "main window page did not load"
wait_for 30 visible_main || fail "main window not visible"
wid=$(visible_main | head -n1)
geom=$(xwininfo -id "$wid")
grep -q "Width: 975" <<<"$geom" && grep -q "Height: 610" <<<"$geom" || fail "main window is not 975 x 610: $geom"

# The front end paints some time after the load event. Judge only the window's own region of
# the screen (the black screen around it says nothing): an unpainted page is one flat colour,
# a rendered one has text, pictures and anti-aliased edges. Then keep the picture once two
# shots in a row agree, so a page still settling is not what is kept.
eval "$(xdotool getwindowgeometry --shell "$wid")"
shot() {
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1" &&
    [ "$(identify -format '%wx%h' "$1")" = "${WIDTH}x${HEIGHT}" ]
}
rendered() {
  shot "$T/shot.png" && [ "$(convert "$T/shot.png" -format '%k' info:)" -gt 64 ]
}
settled() {
  cp "$T/shot.png" "$T/previous.png" && rendered &&
    [ "$(compare -metric AE "$T/previous.png" "$T/shot.png" null: 2>&1)" = 0 ]
}
wait_for 60 rendered || { shot "$out/main-window.png" || true; fail "main window shows an unpainted page"; }
wait_for 15 settled || echo "note: the page kept changing; keeping its latest picture"
cp "$T/shot.png" "$out/main-window.png"

# No tray at all (no watcher, no X11 tray): closing the window minimises it instead of
# hiding it where nothing could bring it back; the process lives on.
"$closer" "$wid"
wait_for 30 has_line "$out/program.log" "No tray available - window minimized" || fail "close without a tray did not minimise"
! has_line "$out/program.log" "Window hidden - app running in tray" || fail "close without a tray hid the window"
kill -0 "$p1" || fail "program ended when its window was closed"

# A second launch exits 0 and raises the first.
"$prog" --minimized >"$out/second.log" 2>&1 || fail "second launch exited with $?"
wait_for 30 visible_main || fail "second launch did not raise the main window"
has_line "$out/program.log" 'Single instance: received argv: [' || fail "first instance got no arguments"
kill -0 "$p1" || fail "first instance ended"
kill "$p1"; wait "$p1" 2>/dev/null || true

# --- the page bridge and the policy, seen from a probe page -----------------------------
NORVANE_WEB_CONSOLE=1 "$probe" >"$out/probe.log" 2>&1 &
p2=$!; pids+=("$p2")
wait_for 90 has_line "$out/probe.log" "PROBE done true" || fail "probe page did not finish"
expect() { has_line "$out/probe.log" "PROBE $1" || fail "probe: expected '$1'"; }
expect 'bridge {"platform":"linux"}'
expect 'inline-ran true'
expect 'injected-ran false'
expect 'violations ["script-src'
expect 'tooltip {"ok":null}'
expect 'unknown {"error":"Command get_setting not found"}'
expect 'bad-arg {"error":"invalid args `tooltip` for command `update_tray_tooltip`: command update_tray_tooltip missing required key tooltip"}'
wait_for 30 has_line "$out/probe.log" "Refused navigation away from the application: https://example.org/elsewhere" ||
  fail "navigation to another origin was not refused"
# An app event reaches the main page (which is still the probe page): a second launch carrying an activation link.
"$probe" "halvex://activate?code=E2E12345&server=https%3A%2F%2Fapi.example.com" >"$out/probe-second.log" 2>&1 ||
  fail "probe second launch failed"
wait_for 30 has_line "$out/probe.log" 'PROBE event {"code":"E2E12345","server":"https://api.example.com"}' ||
  fail "deep-link-activation did not reach the page"
kill "$p2"; wait "$p2" 2>/dev/null || true
# A link that starts the program reaches the page's listener, sent the moment the page listens.
NORVANE_WEB_CONSOLE=1 "$probe" "halvex://activate?code=E2E67890&server=https%3A%2F%2Fapi.example.com" \
  >"$out/probe-first.log" 2>&1 &
pf=$!; pids+=("$pf")
wait_for 90 has_line "$out/probe-first.log" "PROBE done true" || fail "probe page did not finish (first-launch link)"
wait_for 30 has_line "$out/probe-first.log" 'PROBE event {"code":"E2E67890","server":"https://api.example.com"}' ||
  fail "the link that started the program did not reach the page's listener"
kill "$pf"; wait "$pf" 2>/dev/null || true

# --- the tray as a StatusNotifierItem when the session has a watcher ----------------------
/usr/bin/python3 "$(dirname "$0")/fake_sni_watcher.py" >"$out/watcher.log" 2>&1 &
pw=$!; pids+=("$pw")
wait_for 30 has_line "$out/watcher.log" "WATCHER READY" || fail "fake tray watcher did not start"
"$prog" >"$out/tray.log" 2>&1 &
p4=$!; pids+=("$p4")
wait_for 60 grep -q "ITEM Id=main-tray Status=Active Title=Norvane - Disconnected .* Pixmap=64x64 " "$out/watcher.log" ||
  fail "tray item not registered with the watcher"
# With a tray, closing the window hides it.
wait_for 90 has_line "$out/tray.log" "Main window page loaded" || fail "main window page did not load (tray)"
wait_for 30 visible_main || fail "main window not visible (tray)"
"$closer" "$(visible_main | head -n1)"
wait_for 30 has_line "$out/tray.log" "Window hidden - app running in tray" || fail "close did not hide the window"
wait_for 10 hidden_main || fail "window still visible after close"
kill -0 "$p4" || fail "program ended when its window was hidden"
kill "$p4" "$pw"; wait "$p4" "$pw" 2>/dev/null || true

# The tray host starts after the program (a panel that comes up after a login start): the
# item registers as soon as the watcher appears, and again after the watcher restarts.
"$prog" >"$out/late-tray.log" 2>&1 &
p5=$!; pids+=("$p5")
wait_for 90 has_line "$out/late-tray.log" "Main window page loaded" || fail "main window page did not load (late tray)"
for round in 1 2; do
  /usr/bin/python3 "$(dirname "$0")/fake_sni_watcher.py" >"$out/late-watcher-$round.log" 2>&1 &
  pl=$!; pids+=("$pl")
  wait_for 30 has_line "$out/late-watcher-$round.log" "WATCHER READY" || fail "late tray watcher did not start"
  wait_for 60 grep -q "ITEM Id=main-tray Status=Active" "$out/late-watcher-$round.log" ||
    fail "tray item not registered with a watcher that appeared later (round $round)"
  kill "$pl"; wait "$pl" 2>/dev/null || true
done
kill -0 "$p5" || fail "program ended when the tray host went away"
kill "$p5"; wait "$p5" 2>/dev/null || true

# --- single instance when the session bus cannot be reached ------------------------------
export DBUS_SESSION_BUS_ADDRESS="unix:path=$T/no-bus-here"
"$prog" >"$out/nobus.log" 2>&1 &
p3=$!; pids+=("$p3")
wait_for 90 has_line "$out/nobus.log" "Main window page loaded" || fail "program without a bus did not start"
starts() { grep -cE "Norvane v[0-9]+\.[0-9]+\.[0-9]+ started" "$XDG_DATA_HOME/norvane/debug.log" || true; }
wait_for 30 has_line "$out/nobus.log" "Norvane started successfully" || fail "program without a bus did not finish its set-up"
starts_before=$(starts)
"$prog" --from-second >"$out/nobus-second.log" 2>&1 || fail "second launch without a bus exited with $?"
wait_for 30 has_line "$out/nobus.log" '"--from-second"' || fail "second launch without a bus was not forwarded"
kill -0 "$p3" || fail "first instance without a bus ended"
# The second launch only handed its arguments over: no set-up of its own.
for line in "Initializing native notifications" "Norvane started successfully" "Main window page loaded"; do
  ! has_line "$out/nobus-second.log" "$line" || fail "second launch without a bus ran its set-up: $line"
done
[ "$(starts)" = "$starts_before" ] || fail "second launch without a bus wrote its own start entry"
echo "PASS: screenshot in $out/main-window.png"
