#!/usr/bin/env bash
# End-to-end test of the tray as a StatusNotifierItem, against a stand-in tray host (a watcher
# that sees the item register, and the calls a panel makes on a click). Runs inside xvfb-run and
# dbus-run-session:
#   tray_e2e.sh <norvane> <norvane_probe> <x11 close helper> <output folder>
set -euo pipefail
prog=$1 probe=$2 closer=$3 out=$4
here=$(dirname "$0")
mkdir -p "$out"
rm -f "$out"/*.log

. "$here/../support/program_test_lib.sh"
host() { /usr/bin/python3 "$here/sni_host_call.py" "$@"; }
item_line() { grep "^ITEM Id=main-tray" "$out/watcher.log" | tail -n1; }
field() { sed -E "s/.* $1=([^ ]*).*/\1/" <<<"$(item_line)"; }
hide_main() {
  wait_for 30 visible_main || fail "main window not visible before closing it ($1)"
  "$closer" "$(visible_main | head -n1)"
  wait_for 30 hidden_main || fail "main window still visible after closing it ($1)"
}

# A window under the name a kept call window has while it paints off-screen ("norvane"), stacked
# below the main window once that is shown again: closing must reach the main window, not it.
xmessage -title norvane -geometry +0+0 "not the main window" >/dev/null 2>&1 &
pids+=("$!")
/usr/bin/python3 "$here/fake_sni_watcher.py" >"$out/watcher.log" 2>&1 &
pids+=("$!")
wait_for 30 has_line "$out/watcher.log" "WATCHER READY" || fail "stand-in tray host did not start"
"$prog" >"$out/program.log" 2>&1 &
p=$!; pids+=("$p")

wait_for 60 has_line "$out/watcher.log" "ITEM Id=main-tray Status=Active" || fail "tray item did not register"
service=$(field Service) path=$(field Path) menu=$(field Menu)
item=$(item_line)
wait_for 90 has_line "$out/program.log" "Main window page loaded" || fail "main window page did not load"

# A left click (Activate) and a double click as hosts send it (Activate or SecondaryActivate)
# bring the hidden window back; the menu's "Settings" does too.
for click in activate secondary-activate; do
  hide_main "$click"
  host "$click" "$service" "$path" >"$out/$click.log" || fail "the tray refused $click: $(cat "$out/$click.log")"
  wait_for 30 visible_main || fail "$click did not show the main window"
done
has_line "$out/program.log" "Tray icon activated - showing window" || fail "activation was not logged"

# The item as registered: its first picture (the built-in 64 x 64 image), its tooltip, and no
# menu on a left click.
for want in "Pixmap=64x64" "ItemIsMenu=0" "ToolTip=Norvane - Disconnected"; do
  grep -qF -- " $want" <<<"$item" || fail "tray item lacks $want: $item"
done

# The menu as the host reads it.
host menu "$service" "$menu" >"$out/menu.log" || fail "the host cannot read the tray menu"
[ "$(sed -n 's/^LABEL //p' "$out/menu.log" | paste -sd '|')" = "Open phone|Settings|Logout|Quit" ] ||
  fail "tray menu is not Open phone, Settings, Logout, Quit"

hide_main "menu Settings"
host click "$service" "$menu" Settings >"$out/click.log" || fail "the Settings item could not be clicked"
wait_for 30 visible_main || fail "the tray menu's Settings did not show the main window"

kill "$p"; wait "$p" 2>/dev/null || true

# The tooltip follows the program's tooltip changes (the probe page sets one).
: >"$out/watcher.log.mark"
NORVANE_WEB_CONSOLE=1 "$probe" >"$out/probe.log" 2>&1 &
p2=$!; pids+=("$p2")
wait_for 90 has_line "$out/probe.log" "PROBE done true" || fail "probe page did not finish"
wait_for 30 grep -q "^CHANGED NewToolTip .* ToolTip=Probe tooltip " "$out/watcher.log" ||
  fail "the host was not told of the new tooltip"
echo "PASS"
