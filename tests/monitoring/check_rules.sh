#!/usr/bin/env bash
# The alert rules that the package installs: valid (promtool check rules) and firing when they
# should on series of the program's own metric names (promtool test rules). promtool comes from
# scripts/install-promtool.sh; without it the test is skipped, except under CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rules="$here/../../packaging/monitoring/zentaro-alerts.yml"

promtool=$(command -v promtool || true)
cached="${XDG_CACHE_HOME:-$HOME/.cache}/zentaro-tools/prometheus/usr/bin/promtool"
[ -z "$promtool" ] && [ -x "$cached" ] && promtool="$cached"
if [ -z "$promtool" ]; then
    echo "promtool is not installed (scripts/install-promtool.sh fetches it): rules not tested"
    [ -n "${CI:-}${ZENTARO_CI:-}" ] && exit 1
    exit 77
fi
"$promtool" check rules "$rules"
cd "$here"
"$promtool" test rules zentaro-alerts.test.yml
