# Sourced by the build scripts: puts a Node.js that the front end's tools accept first on PATH.
# Vite needs Node ^20.19 or >=22.12. A Node on PATH that is new enough is used as it is; else
# a pinned Node and npm from the npm registry are unpacked once into .tools/ in the checkout
# (the system's Node is left alone) and used for this build.
norvane_node_version=20.20.2
norvane_npm_version=10.8.2

norvane_node_ok() {
  local v major minor
  v=$("$1" --version 2>/dev/null) || return 1
  v=${v#v}; major=${v%%.*}; minor=${v#*.}; minor=${minor%%.*}
  [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || return 1
  (( (major == 20 && minor >= 19) || (major == 22 && minor >= 12) || major >= 23 ))
}

# The usual causes of a failed download, from npm's error text.
norvane_fetch_hint() {
  local errors; errors=$(cat "$1" 2>/dev/null || true)
  if grep -qiE 'certificate|CERT_|SELF_SIGNED|UNABLE_TO_(GET|VERIFY)' <<<"$errors"; then
    echo "npm does not trust the registry's certificate: HTTPS is probably re-signed by a proxy. Give npm that"
    echo "proxy's CA certificate: npm config set cafile /path/to/proxy-ca.pem (or export NODE_EXTRA_CA_CERTS=...)."
  elif grep -qiE 'ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|proxy|407' <<<"$errors"; then
    echo "The npm registry could not be reached. Behind a proxy, tell npm about it:"
    echo "npm config set proxy http://host:port && npm config set https-proxy http://host:port."
  else
    echo "If HTTPS goes through a proxy: npm config set https-proxy http://host:port, and, where the proxy"
    echo "re-signs HTTPS, npm config set cafile /path/to/proxy-ca.pem."
  fi
  echo "Or put a Node.js >= 20.19 on PATH, which is used as it is."
}

norvane_use_node() {
  local top=$1
  if norvane_node_ok node && npm --version >/dev/null 2>&1; then return 0; fi
  local arch
  case $(uname -m) in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *) echo "No Node.js >= 20.19 found and no prebuilt one for $(uname -m): install one first." >&2; return 1 ;;
  esac
  local dest="$top/.tools/node-v$norvane_node_version-linux-$arch"
  if ! norvane_node_ok "$dest/bin/node"; then
    echo "Node.js on PATH is $(node --version 2>/dev/null || echo missing); the front end needs >= 20.19."
    echo "Fetching Node $norvane_node_version and npm $norvane_npm_version from the npm registry into ${dest#"$top"/}"
    # npm itself fetches them; Debian's npm (scripts/deps.sh) when the one on PATH does not run.
    local fetch=npm
    npm --version >/dev/null 2>&1 || fetch=/usr/bin/npm
    local tmp; tmp=$(mktemp -d)
    # npm's own errors are shown as they come (and kept to name the likely fix).
    if ! (cd "$tmp" && "$fetch" pack --loglevel=error "node-linux-$arch@$norvane_node_version" "npm@$norvane_npm_version" \
          >/dev/null 2> >(tee "$tmp/npm-errors" >&2)); then
      echo "Could not fetch Node from the npm registry (npm's error above)." >&2
      norvane_fetch_hint "$tmp/npm-errors" >&2
      rm -rf "$tmp"
      return 1
    fi
    mkdir -p "$tmp/node/lib/node_modules/npm"
    tar -xzf "$tmp/node-linux-$arch-$norvane_node_version.tgz" -C "$tmp/node" --strip-components=1
    tar -xzf "$tmp/npm-$norvane_npm_version.tgz" -C "$tmp/node/lib/node_modules/npm" --strip-components=1
    local tool
    for tool in npm npx; do
      printf '#!/bin/sh\nhere=$(dirname "$(readlink -f "$0")")\nexec "$here/node" "$here/../lib/node_modules/npm/bin/%s-cli.js" "$@"\n' \
        "$tool" >"$tmp/node/bin/$tool"
      chmod +x "$tmp/node/bin/$tool"
    done
    norvane_node_ok "$tmp/node/bin/node" || { rm -rf "$tmp"; echo "The fetched Node does not run here" >&2; return 1; }
    rm -rf "$dest"; mkdir -p "$(dirname "$dest")"; mv "$tmp/node" "$dest"; rm -rf "$tmp"
  fi
  export PATH="$dest/bin:$PATH"
  # Debian's own Node trusts the system's certificates; this one only its built-in list. Let it
  # trust the system's too, so a machine whose HTTPS is re-signed by a proxy it trusts works.
  if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r /etc/ssl/certs/ca-certificates.crt ]; then
    export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
  fi
  hash -r
}
