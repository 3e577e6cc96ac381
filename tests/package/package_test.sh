#!/usr/bin/env bash
# The Debian package, end to end. Runs inside xvfb-run and dbus-run-session:
#   package_test.sh <build folder> <output folder> <expected .deb file name> <call-road driver>
#                   <fake tray watcher>
# Builds the package with CPack, checks its control data, file list, desktop entry and AppStream
# metadata, unpacks it into a throwaway root and starts the unpacked program from there: to its
# main page, with the entries an older build left rewritten, and through a call whose ringtone
# must come from the installed sounds.
set -euo pipefail
build=$1 out=$2 deb_name=$3 road=$4 watcher=$5 notifications=$6
app_id=com.halvex.norvane
rm -rf "$out" && mkdir -p "$out"

. "$(dirname "$0")/../support/program_test_lib.sh"

# --- the package -------------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$out/cpack" >"$out/cpack.log" 2>&1 || fail "cpack failed"
deb=$out/cpack/$deb_name
[ -f "$deb" ] || fail "cpack made no $deb_name: $(cd "$out/cpack" && ls ./*.deb 2>/dev/null)"

dpkg-deb --info "$deb" >"$out/info.log" || fail "dpkg-deb --info failed"
field() { dpkg-deb --field "$deb" "$1"; }
IFS=_ read -r name version arch <<<"${deb_name%.deb}"
[ "$(field Package)" = "$name" ] || fail "Package is '$(field Package)', not $name"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
# Computed from the program's links, so every library it loads is named.
depends=$(field Depends)
names=$(sed -e 's/ *([^)]*)//g' -e 's/, */\n/g' <<<"$depends")
for lib in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libdbusmenu-glib4 libnotify4 libsecret-1-0 \
           libsdl2-2.0-0 libsndfile1 libssl3 libbrotli1; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done

dpkg-deb --contents "$deb" >"$out/contents.log" || fail "dpkg-deb --contents failed"
files=$(sed -E 's/^([^ ]+ +){5}//; s/ -> .*//' "$out/contents.log")
for f in ./usr/bin/norvane ./usr/share/applications/$app_id.desktop ./usr/share/metainfo/$app_id.metainfo.xml \
         ./usr/share/norvane/icons/tray-disconnected-48.png ./usr/share/norvane/images/notification-header.png \
         ./usr/share/icons/hicolor/scalable/apps/$app_id.svg \
         ./usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/$app_id.png; do
  grep -qxF -- "$f" <<<"$files" || fail "package lacks $f"
done
shipped=$(find "$build/resources/sounds" -name '*.mp3' | wc -l)
packed=$(grep -c '^\./usr/share/norvane/sounds/.*\.mp3$' <<<"$files" || true)
[ "$shipped" -gt 0 ] && [ "$packed" = "$shipped" ] || fail "package holds $packed of the $shipped ringtones"
stray=$(grep -v -e '^\./$' -e '^\./usr/' <<<"$files" || true)
[ -z "$stray" ] || fail "files outside /usr: $stray"
extra=$(grep -E -e '/usr/bin/.' <<<"$files" | grep -vxF ./usr/bin/norvane || true)
[ -z "$extra" ] || fail "programs besides norvane: $extra"

root=$T/root
dpkg-deb -x "$deb" "$root" || fail "cannot unpack the package"
entry=$root/usr/share/applications/$app_id.desktop
desktop-file-validate "$entry" >"$out/desktop-file-validate.log" 2>&1 || fail "desktop-file-validate: $(cat "$out/desktop-file-validate.log")"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$out/appstream.log" 2>&1 ||
  fail "appstreamcli validate failed"
has_line "$entry" "Exec=/usr/bin/norvane %u" || fail "menu entry does not start /usr/bin/norvane"
has_line "$entry" "MimeType=x-scheme-handler/halvex;x-scheme-handler/halvexdesktopclient;" ||
  fail "menu entry does not take both link schemes"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")

# --- the unpacked program -----------------------------------------------------------------
prog=$root/usr/bin/norvane
mkdir -p "$XDG_CONFIG_HOME/autostart" "$XDG_DATA_HOME/applications"
# Entries an older build left behind, naming a program file that is gone.
printf '[Desktop Entry]\nType=Application\nName=Norvane\nExec="/home/dev/norvane/build/norvane (deleted)" --minimized\n' \
  >"$XDG_CONFIG_HOME/autostart/$app_id.desktop"
printf '[Desktop Entry]\nType=Application\nName=Norvane\nExec=/home/dev/norvane/build/norvane %%u\nNoDisplay=true\nMimeType=x-scheme-handler/halvex;\n' \
  >"$XDG_DATA_HOME/applications/$app_id.desktop"
# A working folder without sounds, so only the installed ones can be found.
mkdir -p "$T/work" && cd "$T/work"

"$prog" >"$out/program.log" 2>&1 &
p1=$!; pids+=("$p1")
wait_for 90 has_line "$out/program.log" "Main window page loaded" || fail "main window page did not load"
wait_for 30 visible_main || fail "main window not visible"
wid=$(visible_main | head -n1)
xprop -id "$wid" WM_CLASS | grep -qF "\"$wm_class\"" ||
  fail "StartupWMClass=$wm_class does not match the window's $(xprop -id "$wid" WM_CLASS)"
has_line "$XDG_CONFIG_HOME/autostart/$app_id.desktop" "Exec=$prog --minimized" ||
  fail "autostart entry still names the old program: $(cat "$XDG_CONFIG_HOME/autostart/$app_id.desktop")"
has_line "$XDG_DATA_HOME/applications/$app_id.desktop" "Exec=$prog %u" ||
  fail "link handler entry still names the old program: $(cat "$XDG_DATA_HOME/applications/$app_id.desktop")"
grep -q "(deleted)" "$XDG_CONFIG_HOME"/autostart/* "$XDG_DATA_HOME"/applications/* && fail "an entry names a deleted file"
kill "$p1"; wait "$p1" 2>/dev/null || true

# A call through the unpacked program, on a bus of its own: the ringtone plays from the
# installed sounds. What the call does after ringing is the end-to-end tests' business.
road_status=0
dbus-run-session -- "$road" "$prog" "$out/call" "$watcher" "$notifications" >"$out/call.log" 2>&1 || road_status=$?
has_line "$out/call/program.log" "Found sound file at: $root/usr/share/norvane/sounds/ringtone-default.mp3" ||
  fail "the ringtone did not come from the installed sounds: $(grep -F 'sound' "$out/call/program.log" | head -n 5)"
[ "$road_status" = 0 ] || echo "note: the call went on to fail after ringing: $(grep -a '^FAIL' "$out/call.log")"
echo "PASS: $deb_name checked, unpacked program started, rang from its installed sounds"
