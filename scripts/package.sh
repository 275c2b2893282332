#!/usr/bin/env bash
# Builds the Debian package: a Release build without tests or benchmarks in build-package/, laid
# out as the system installs it (packaging/), packed by CPack into
# build-package/zentaro_<version>_amd64.deb. Prints the package's path. With ZENTARO_PACKAGE_FROM
# set to a build folder configured with -DZENTARO_INSTALL_LAYOUT=system, that build is packed
# instead (the test run does so rather than compiling everything a second time).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZENTARO_PACKAGE_BUILD_DIR:-$ROOT/build-package}
JOBS=${ZENTARO_JOBS:-2}

if [ -n "${ZENTARO_PACKAGE_FROM:-}" ]; then
    # A build that is already configured with the system layout (the test run's): packed as it is.
    BUILD=$ZENTARO_PACKAGE_FROM
else
    "$ROOT/scripts/install-deps.sh"
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTARO_WERROR=ON \
        -DZENTARO_BUILD_TESTS=OFF -DZENTARO_BUILD_BENCH=OFF \
        -DZENTARO_INSTALL_LAYOUT=system -DCMAKE_INSTALL_PREFIX=/ "${launcher[@]}" >/dev/null
    cmake --build "$BUILD" -j"$JOBS"
fi
rm -f "$BUILD"/zentaro_*.deb
(cd "$BUILD" && cpack -G DEB >"$BUILD/cpack.log" 2>&1) || { cat "$BUILD/cpack.log" >&2; exit 1; }
ls "$BUILD"/zentaro_*_*.deb
