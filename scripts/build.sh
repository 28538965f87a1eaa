#!/usr/bin/env bash
# Configures and builds into the given folder (default build/); SANITIZE=1 adds ASan + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
extra=()
[ "${SANITIZE:-0}" = 1 ] && extra+=(-DQUORVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
# ccache, where installed, spares rebuilding what another build folder already compiled.
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$PWD"
    extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
