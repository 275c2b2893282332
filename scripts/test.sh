#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need (MariaDB on 127.0.0.1:3309,
# CUPS), runs every test, and stops the services again, also when a test fails. Without
# arguments it then tests the Debian package (scripts/test-package.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZENTARO_TEST_BUILD_DIR:-$ROOT/build-test}

"$ROOT/scripts/install-deps.sh"
# Laid out as the Debian package installs it, so that the package test packs this build.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Paths inside the project are hashed as relative ones, so another clone reuses the cache.
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTARO_WERROR=ON \
    -DZENTARO_INSTALL_LAYOUT=system -DCMAKE_INSTALL_PREFIX=/ "${launcher[@]}" >/dev/null
ninja -C "$BUILD"

# shellcheck source=services.sh
source "$ROOT/scripts/services.sh"
trap stop_services EXIT
start_mariadb 3309
start_cups

# Tests that need a service fail (not skip) when it is missing.
export ZENTARO_CI=1
ctest --test-dir "$BUILD" --output-on-failure -j2 "$@"

# The full run also tests the Debian package: build, install, run, purge (root only).
if [ $# -eq 0 ]; then
    ZENTARO_PACKAGE_FROM="$BUILD" "$ROOT/scripts/test-package.sh"
fi
