#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing (apt-get runs only then).
#   deps.sh [run|all]          run: what building and running the program needs (the lines above
#                              "# Testing adds"); all (default): the test tools too.
#   deps.sh --check [run|all]  installs nothing; the exit status says whether all are installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=false
[ "${1:-}" != --check ] || { check=true; shift; }
set=${1:-all}
case $set in
  run) mapfile -t wanted < <(sed '/^# Testing adds/,$d' "$here/packages.txt" | grep -v -E '^\s*(#|$)') ;;
  all) mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt") ;;
  *) echo "deps.sh: unknown package set '$set' (run or all)" >&2; exit 2 ;;
esac
# npm fetches a newer Node when the system's is too old for the front end (scripts/node.sh).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then wanted+=(nodejs npm); fi
# One query for all of them: a build with nothing to install stays quick.
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${wanted[@]}" 2>/dev/null | awk '$1 == "ii" {print $2}' || true)
missing=()
for p in "${wanted[@]}"; do
  grep -qxF -- "$p" <<<"$installed" || missing+=("$p")
done
if $check; then [ ${#missing[@]} -eq 0 ]; exit; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
