#!/usr/bin/env bash
# Configures and builds into the given folder (default build/); SANITIZE=1 adds ASan + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
extra=()
[ "${SANITIZE:-0}" = 1 ] && extra+=(-DQUORVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
