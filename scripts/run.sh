#!/usr/bin/env bash
# Installs what is missing, builds, and runs Zentaro on its embedded default: a program folder
# with its own embedded MariaDB database (db_config with the queue tables), in build/demo.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build
DEMO=${ZENTARO_DEMO_DIR:-$BUILD/demo}

"$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$BUILD"
cmake --install "$BUILD" --prefix "$DEMO" >/dev/null

# "share" beside the program selects the embedded server; its data lives in $DEMO/data.
mkdir -p "$DEMO/share"
"$DEMO/zentaro-sql" -e "CREATE DATABASE IF NOT EXISTS db_config"
"$DEMO/zentaro-sql" -d db_config "$ROOT/schema/mariadb.sql"

echo "Program folder: $DEMO"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: the window runs offscreen (Ctrl+C stops Zentaro)."
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
exec "$DEMO/zentaro"
