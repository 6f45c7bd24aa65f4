#!/usr/bin/env bash
# Installs the Debian packages listed in packages.txt that are not installed yet, and the test
# pages' JavaScript (tests/web/package.json) from the npm registry.
# Runs apt-get update once, and only when something is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
updated=0

# hls.js for the MediaSource player page of the end-to-end tests (test-only, never shipped).
install_test_js() {
    local web="$here/../tests/web"
    [[ -f "$web/node_modules/hls.js/dist/hls.min.js" ]] && return 0
    if ! command -v npm >/dev/null; then
        [[ $updated -eq 1 ]] || $sudo apt-get update
        updated=1
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends npm
    fi
    npm install --prefix "$web" --no-audit --no-fund --no-package-lock --silent
}
missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done < "$here/packages.txt"
if [[ ${#missing[@]} -eq 0 ]]; then
    install_test_js
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# icecast2 asks configuration questions on install; the tests run their own server config.
echo "icecast2 icecast2/icecast-setup boolean false" | $sudo debconf-set-selections || true
$sudo apt-get update
updated=1
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
install_test_js
