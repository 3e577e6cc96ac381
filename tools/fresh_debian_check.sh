#!/usr/bin/env bash
# Tries the README's two commands as a new user would: a minimal Debian 12 root (debootstrap
# --variant=minbase), a fresh clone of a repository, then `scripts/run.sh` until the main window
# has loaded its page (a screenshot is taken from outside), then `scripts/test.sh`, with nothing
# done in between. As root; needs debootstrap, unshare and xdotool/imagemagick on this machine.
#   tools/fresh_debian_check.sh <work folder> <repository> [commit]
# The root lives in <work folder>/root; logs and the screenshot beside it. The root is entered
# with pivot_root in a private mount namespace (not chroot, where user namespaces and so
# WebKit's sandbox are refused); every mount in it ends with the namespace. The host's /tmp is
# shared so that display numbers do not collide with other Xvfb servers on this machine.
# Where HTTPS is re-signed by a proxy, its CA certificates (/usr/local/share/ca-certificates)
# are copied into the root, as such a machine would have them.
set -euo pipefail
work=$(mkdir -p "$1" && cd "$1" && pwd); repo=$2; commit=${3:-HEAD}
root=$work/root
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

inside() {  # runs a command as root inside the root, with a clean environment
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  unshare --mount --propagation private --fork -- /bin/bash -c '
    set -e; R=$1; shift
    mount --bind "$R" "$R"; mount -t proc proc "$R/proc"; mount --rbind /sys "$R/sys"
    mount --rbind /dev "$R/dev"; mount -t tmpfs shm "$R/dev/shm"; mount --bind /tmp "$R/tmp"
    mkdir -p "$R/.oldroot"; cd "$R"; pivot_root . .oldroot; umount -l /.oldroot; cd /root
    exec /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=xterm "$@"
  ' bash "$root" "$@"
}

if [ ! -f "$root/etc/debian_version" ]; then
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log"
  # minbase has no ca-certificates yet, so the folder is made here; a failed copy must show.
  shopt -s nullglob; certs=(/usr/local/share/ca-certificates/*.crt); shopt -u nullglob
  if [ ${#certs[@]} -gt 0 ]; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp "${certs[@]}" "$root/usr/local/share/ca-certificates/"
  fi
  inside bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git ca-certificates >/dev/null && update-ca-certificates >/dev/null'
fi
# An installed Debian has an /etc/hosts naming localhost (the installer writes it); debootstrap
# does not.
if [ ! -f "$root/etc/hosts" ]; then
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
fi
rm -rf "$root/root/norvane"
git clone -q "$repo" "$root/root/norvane"
git -C "$root/root/norvane" checkout -q "$commit"
echo "Checking $(git -C "$root/root/norvane" log --oneline -1)"

start=$(date +%s)
: >"$work/run.log"   # a log left by an earlier check must not count as this one's
setsid bash -c "$(declare -f inside); root='$root'; inside bash -c 'cd /root/norvane && scripts/run.sh'" \
  >"$work/run.log" 2>&1 </dev/null &
run=$!
loaded=no
while kill -0 $run 2>/dev/null; do
  if grep -q "Main window page loaded" "$work/run.log"; then loaded=yes; break; fi
  sleep 5
done
echo "scripts/run.sh: main window page loaded: $loaded after $(( $(date +%s) - start )) s"
if [ $loaded = yes ]; then
  sleep 5
  # The program's Xvfb is found by the run's session (its root, seen from here, is not the
  # root's path once pivoted). Its auth file lies in /tmp, which is the host's own.
  shot=no
  for p in $(pgrep -x -s $run Xvfb); do
    args=$(tr '\0' ' ' </proc/$p/cmdline)
    display=$(grep -o ' :[0-9]*' <<<"$args" | head -1 | tr -d ' ')
    auth=$(grep -o '\-auth [^ ]*' <<<"$args" | cut -d' ' -f2)
    DISPLAY=$display XAUTHORITY=$auth xdotool search --onlyvisible --name '^Norvane$' getwindowgeometry || true
    DISPLAY=$display XAUTHORITY=$auth import -window root "$work/main-window.png" && shot=yes
  done
  [ $shot = yes ] && echo "Screenshot: $work/main-window.png" || echo "No screenshot: found no Xvfb of the run"
fi
kill -TERM -- -$run 2>/dev/null || true; sleep 3; kill -KILL -- -$run 2>/dev/null || true
wait $run 2>/dev/null || true
[ $loaded = yes ] || { tail -20 "$work/run.log"; exit 1; }

start=$(date +%s)
status=0
inside bash -c 'cd /root/norvane && scripts/test.sh' >"$work/test.log" 2>&1 || status=$?
echo "scripts/test.sh: exit $status after $(( $(date +%s) - start )) s"
tail -5 "$work/test.log"
du -sh "$root/root/norvane/build" "$root"
exit $status
