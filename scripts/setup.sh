#!/usr/bin/env bash
# Installs what the build, the tests and the demo need and is not on this machine yet; more
# packages may be named on the command line (scripts/package.sh names what packaging needs).
set -euo pipefail

packages=(
    build-essential cmake clang-format
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
    libgtest-dev googletest
    firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
    pkg-config libzstd-dev zstd
    xvfb xterm x11-utils bc groff-base
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
