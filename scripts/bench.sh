#!/usr/bin/env bash
# Builds in Release, starts MariaDB on 127.0.0.1:3309 and runs every benchmark; each prints
# medians of repeated runs. Arguments: names of benchmarks to run (default: all but bench_week,
# which runs for about an hour and is run by name).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench

"$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTARO_BUILD_TESTS=OFF >/dev/null
ninja -C "$BUILD"

# shellcheck source=services.sh
source "$ROOT/scripts/services.sh"
trap stop_services EXIT
start_mariadb 3309
start_cups

cd "$BUILD/bin"
for bench in ${*:-$(ls bench_* 2>/dev/null | grep -vx bench_week)}; do
    echo "== $bench"
    QT_QPA_PLATFORM=offscreen "./$bench"
done
