#!/usr/bin/env bash
# Builds the Debian package build/quorvex_<version>_<arch>.deb and checks it with lintian.
# It has a build folder of its own (build-package/): the tests left out, Debian's hardening
# flags in, the binaries stripped by CPack.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh dpkg-dev file gzip lintian

dir=build-package
extra=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$PWD"
    extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Debian's compiler and linker flags for packages, all the hardening included.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
    "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"

rm -f "$dir"/quorvex_*.deb
(cd "$dir" && cpack >/dev/null)
mkdir -p build
rm -f build/quorvex_*.deb
cp "$dir"/quorvex_*.deb build/
deb=$(ls build/quorvex_*.deb)

# Errors fail the build; warnings are shown.
lintian --fail-on error "$deb"
echo "$deb"
