#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Zentaro need.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools
    # The status page; the HTTP server's CMake package asks for WebSockets, its package does not.
    qt6-httpserver-dev qt6-websockets-dev
    libmariadb-dev libmariadbd19 mariadb-server
    libsqlite3-dev
    libcups2-dev cups cups-client cups-bsd printer-driver-cups-pdf
    poppler-utils libzint-dev
    # Arabic for impact printers: bidirectional order and presentation forms (text mode).
    libfribidi-dev
    # Builds again after a change compile only what changed, also in a fresh clone.
    ccache
    # HarfBuzz's subsetter (hb-subset.h, pkg-config harfbuzz-subset): bench_subset only.
    libharfbuzz-dev
    # sd_notify: readiness and watchdog pings to systemd (optional at build time)
    libsystemd-dev
    xauth xvfb
    # scripts/package.sh: CPack finds the package's library dependencies with dpkg-shlibdeps.
    dpkg-dev file
    # Faces reports print with: DejaVu Sans (Latin and Arabic, regular and bold), faces with the
    # widths of Arial, Times New Roman and Courier New, and Amiri (Arabic in four styles).
    fonts-dejavu-core fonts-liberation2 fonts-hosny-amiri
    # The status page's test in a real browser: headless Chromium driven by puppeteer-core
    # (tests/web, from npm; it downloads no browser of its own).
    chromium
    # scripts/test.sh --sanitize and scripts/fuzz.sh: clang with its sanitizer and libFuzzer runtimes.
    clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# Node and npm: Debian's, unless a node with its own npm is there already (its packages clash).
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/tmp/zentaro-apt.log 2>&1; then
        $SUDO apt-get update -q >>/tmp/zentaro-apt.log 2>&1
        $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >>/tmp/zentaro-apt.log 2>&1 \
            || { tail -30 /tmp/zentaro-apt.log; exit 1; }
    fi
fi

# promtool alone, for the alert rules' tests (the whole prometheus package is not needed).
"$ROOT/scripts/install-promtool.sh" || true
# puppeteer-core for the browser test, exactly as locked; again only when the lock changed.
web="$ROOT/tests/web"
if command -v npm >/dev/null 2>&1 \
    && ! cmp -s "$web/package-lock.json" "$web/node_modules/.zentaro-installed-lock" 2>/dev/null; then
    if (cd "$web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null); then
        cp "$web/package-lock.json" "$web/node_modules/.zentaro-installed-lock"
    else
        echo "npm ci in tests/web failed: the browser test cannot run" >&2
    fi
fi
