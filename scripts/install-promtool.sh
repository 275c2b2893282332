#!/usr/bin/env bash
# promtool alone, for the tests of the alert rules: Debian's prometheus package would pull in the
# whole server and its dependencies, so its .deb is fetched and only unpacked, into
# ${XDG_CACHE_HOME:-~/.cache}/zentaro-tools/prometheus (promtool under usr/bin). Quick when there.
set -euo pipefail

dest="${XDG_CACHE_HOME:-$HOME/.cache}/zentaro-tools/prometheus"
[ -x "$dest/usr/bin/promtool" ] && exit 0
command -v promtool >/dev/null 2>&1 && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# apt's download user cannot write into a private folder of root's.
chmod 0777 "$work"
if ! apt-get download prometheus >"$work/apt.log" 2>&1; then
    apt-get update -q >>"$work/apt.log" 2>&1 || true
    apt-get download prometheus >>"$work/apt.log" 2>&1 || {
        tail -5 "$work/apt.log"
        echo "promtool could not be fetched: the alert rules' tests are skipped" >&2
        exit 1
    }
fi
mkdir -p "$dest"
dpkg-deb -x prometheus_*.deb "$work/unpacked"
mkdir -p "$dest/usr/bin"
cp "$work/unpacked/usr/bin/promtool" "$dest/usr/bin/promtool"
echo "promtool: $dest/usr/bin/promtool"
