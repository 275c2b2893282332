#!/usr/bin/env bash
# Installs what is missing, builds, and runs Zentaro on its embedded default: a program folder
# (build/demo) with its own embedded MariaDB database holding the queue tables and demo requests,
# a template cache with a demo invoice, the kitchen ticket template, and CUPS-PDF printers, so that
# report jobs and kitchen tickets print as PDFs into ~/PDF.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build
DEMO=${ZENTARO_DEMO_DIR:-$BUILD/demo}

"$ROOT/scripts/install-deps.sh"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
ninja -C "$BUILD"
cmake --install "$BUILD" --prefix "$DEMO" >/dev/null

# shellcheck source=services.sh
source "$ROOT/scripts/services.sh"
trap stop_services EXIT
start_cups
for queue in ZentaroReports ZentaroKitchen ZentaroBar; do
    lpstat -p "$queue" >/dev/null 2>&1 \
        || $SUDO lpadmin -p "$queue" -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd 2>/dev/null
done

# "share" beside the program selects the embedded server; its data lives in $DEMO/data.
mkdir -p "$DEMO/share"
SQL="$DEMO/zentaro-sql"
"$SQL" -e "CREATE DATABASE IF NOT EXISTS db_config; CREATE DATABASE IF NOT EXISTS demo_company"
"$SQL" -d db_config "$ROOT/schema/mariadb.sql"
"$SQL" -d demo_company "$ROOT/schema/reports_list.mariadb.sql" "$ROOT/demo/demo-company.sql"
# The template cache: reportlist<language>/<database>/[<report, 20 digits>]_<revision>.rcs
mkdir -p "$DEMO/reportlist1/demo_company"
cp "$ROOT/templates/demo_invoice.fr3" "$DEMO/reportlist1/demo_company/[00000000000000000001]_3.rcs"
if [ ! -e "$DEMO/.demo-queued" ]; then
    "$SQL" -d db_config "$ROOT/demo/demo-queue.sql"
    touch "$DEMO/.demo-queued"
fi

echo "Program folder: $DEMO"
echo "Printed PDFs appear in ${HOME}/PDF (CUPS-PDF printers ZentaroReports, ZentaroKitchen, ZentaroBar)."
echo "Queue more work with: $SQL -d db_config $ROOT/demo/demo-queue.sql (after closing Zentaro)."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: the window runs offscreen (Ctrl+C stops Zentaro)."
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
"$DEMO/zentaro"
