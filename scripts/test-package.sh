#!/usr/bin/env bash
# Tests the Debian package on this machine: builds it (scripts/package.sh), installs it with dpkg,
# checks its files, the user and the program folder, runs the installed program as the service
# runs it (the unit's command line, user and environment) against a MariaDB server of its own
# with report jobs and kitchen orders printed into PDF folders, stops it, purges the package and
# checks that nothing is left but what docs/PACKAGE.md says stays. Root only; leaves the machine
# as it found it (a system user it created and packages apt had to add are removed again).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "test-package: SKIPPED: installing a package needs root"
    exit 0
fi
package_status() { dpkg-query -W -f='${Status}' zentaro 2>/dev/null || true; }
status=$(package_status)
if [ -n "$status" ] && [ "${status##* }" != not-installed ]; then
    echo "test-package: SKIPPED: a zentaro package is on this machine already; it is left alone"
    exit 0
fi
for path in /etc/zentaro /var/lib/zentaro /usr/share/zentaro; do
    if [ -e "$path" ]; then
        echo "test-package: SKIPPED: $path exists already; it is left alone"
        exit 0
    fi
done

started=$(date +%s)
WORK=$(mktemp -d /tmp/zentaro-package-test.XXXXXX)
DATA=/var/lib/zentaro
USER_EXISTED=0
getent passwd zentaro >/dev/null && USER_EXISTED=1
GROUP_EXISTED=0
getent group zentaro >/dev/null && GROUP_EXISTED=1
PROGRAM_PID=""
RUNTIME=""
failures=0

# shellcheck source=services.sh
source "$ROOT/scripts/services.sh"

cleanup() {
    set +e
    if [ -n "$PROGRAM_PID" ] && kill -0 "$PROGRAM_PID" 2>/dev/null; then
        kill -KILL "$PROGRAM_PID"
        wait "$PROGRAM_PID" 2>/dev/null
    fi
    status=$(package_status)
    if [ -n "$status" ] && [ "${status##* }" != not-installed ]; then
        dpkg --purge zentaro >>"$WORK/dpkg.log" 2>&1
    fi
    if [ -s "$WORK/added-packages" ]; then
        xargs apt-get purge -y -q <"$WORK/added-packages" >>"$WORK/apt.log" 2>&1
    fi
    [ "$USER_EXISTED" = 1 ] || userdel zentaro 2>/dev/null
    [ "$GROUP_EXISTED" = 1 ] || groupdel zentaro 2>/dev/null
    stop_services
    rm -rf "$WORK" "$RUNTIME"
}
trap cleanup EXIT

fail() {
    echo "test-package: FAIL: $*" >&2
    failures=$((failures + 1))
}
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    "$@" >/dev/null || fail "$what"
}

# Everything a package may leave behind, by name, outside the package manager's own records.
snapshot() {
    find /usr /etc /lib /opt /var/lib -xdev \
        \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/lib/ucf -o -path /var/lib/mysql \
        -o -path /var/lib/systemd -o -path /etc/ld.so.cache -o -name '*-' \) -prune -o -print \
        2>/dev/null | sort
}

echo "test-package: building the package"
DEB=$("$ROOT/scripts/package.sh" | tail -1)
[ -f "$DEB" ] || { echo "test-package: FAIL: no package built" >&2; exit 1; }
echo "test-package: $(basename "$DEB"), $(du -k "$DEB" | cut -f1) KiB"

# The package's own description: its dependencies, the maintainer scripts, its files.
dpkg-deb -I "$DEB" >"$WORK/info"
dpkg-deb -c "$DEB" >"$WORK/contents"
depends=$(dpkg-deb -f "$DEB" Depends)
for dependency in libmariadb3 fonts-dejavu-core fonts-hosny-amiri libqt6widgets6 libcups2 libzint libfribidi0; do
    check "Depends lacks $dependency ($depends)" grep -q "$dependency" <<<"$depends"
done
for script in postinst prerm postrm conffiles; do
    check "no $script in the package" grep -Eq "[[:space:]]$script([[:space:]]|\$)" "$WORK/info"
done
if grep -Eq -- '-dev|build|tst_|bench_' <<<"$(awk '{print $6}' "$WORK/contents")"; then
    fail "the package carries build or test files: $(grep -E -- '-dev|build|tst_|bench_' "$WORK/contents")"
fi

snapshot >"$WORK/before"
dpkg -l | awk '/^ii/ {print $2}' | sort >"$WORK/packages-before"

echo "test-package: installing"
if ! dpkg -i "$DEB" >"$WORK/dpkg.log" 2>&1; then
    echo "test-package: dpkg -i wants more packages; apt-get install -f"
    DEBIAN_FRONTEND=noninteractive apt-get install -f -y -q --no-install-recommends \
        >"$WORK/apt.log" 2>&1 || { cat "$WORK/dpkg.log" "$WORK/apt.log" >&2; exit 1; }
fi
dpkg -l | awk '/^ii/ {print $2}' | sort | comm -13 "$WORK/packages-before" - | grep -vx zentaro \
    >"$WORK/added-packages" || true
status=$(package_status)
check "the package is not installed: $status" test "$status" = "install ok installed"

for file in /usr/bin/zentaro /usr/bin/zentaro-sql /usr/bin/zentaro-render /usr/lib/zentaro/zentaro-window; do
    check "$file is not an executable" test -x "$file"
done
for file in /etc/zentaro/config.ini /etc/zentaro/printers.ini /etc/zentaro/suite-keys.ini \
    /lib/systemd/system/zentaro.service /usr/share/applications/zentaro.desktop \
    /usr/share/icons/hicolor/scalable/apps/zentaro.svg /usr/share/zentaro/templates/res_order.fr3 \
    /usr/share/zentaro/schema/mariadb.sql /usr/share/doc/zentaro/PACKAGE.md \
    /usr/share/zentaro/monitoring/zentaro-alerts.yml \
    /usr/share/zentaro/monitoring/zentaro-dashboard.json \
    /usr/share/man/man1/zentaro.1.gz /usr/share/man/man1/zentaro-sql.1.gz \
    /usr/share/man/man1/zentaro-render.1.gz; do
    check "$file is missing" test -f "$file"
done
for page in zentaro zentaro-sql zentaro-render; do
    warnings=$(zcat "/usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
    check "man page $page: $warnings" test -z "$warnings"
done
check "the conffiles are not registered" \
    test "$(dpkg-query -W -f='${Conffiles}' zentaro | grep -c /etc/zentaro/)" -eq 3

check "no system user zentaro" getent passwd zentaro
check "the user's home is not $DATA" test "$(getent passwd zentaro | cut -d: -f6)" = "$DATA"
check "$DATA is not the user's" test "$(stat -c %U:%G:%a "$DATA")" = "zentaro:zentaro:750"
for file in config.ini printers.ini suite-keys.ini; do
    check "$DATA/$file is no link to /etc/zentaro" \
        test "$(readlink "$DATA/$file")" = "/etc/zentaro/$file"
done
check "the ticket template is not in $DATA/Reports" \
    cmp -s /usr/share/zentaro/templates/res_order.fr3 "$DATA/Reports/res_order.fr3"
check "config.ini is readable by others" \
    test "$(stat -c %G:%a /etc/zentaro/config.ini)" = "zentaro:640"

# The installed tools run on their own libraries.
check "zentaro-render cannot render the ticket template" \
    /usr/bin/zentaro-render /usr/share/zentaro/templates/res_order.fr3 --pdf "$WORK/ticket.pdf"
check "zentaro-render wrote no PDF" test -s "$WORK/ticket.pdf"

# The command line as a technician on the box meets it, with no display: it answers, refuses what
# it does not know, tells a user who cannot write the package's folder to give one, and never
# writes into /usr/bin.
nodisplay="env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"
check "zentaro --version does not answer without a display" \
    sh -c "$nodisplay /usr/bin/zentaro --version | grep -qx 'zentaro [0-9.]*'"
check "zentaro --help does not answer without a display" \
    sh -c "$nodisplay /usr/bin/zentaro --help | grep -q -- --folder"
check "zentaro takes an unknown option" \
    sh -c "$nodisplay /usr/bin/zentaro --verison 2>/dev/null; test \$? -eq 2"
check "zentaro without --folder, for a user who cannot write $DATA, does not exit with 2" \
    sh -c "runuser -u nobody -- $nodisplay /usr/bin/zentaro --service 2>&1 | grep -q -- '--folder DIR'"
check "zentaro wrote into /usr/bin" \
    sh -c "! ls /usr/bin | grep -q -e qelPrintLoader -e print_journal -e zentaro.lock"

# The service's settings, as an admin writes them: a MariaDB server of the test's own, report
# jobs into one PDF folder, kitchen tickets into another (the unit lets it write only $DATA).
port=3320
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
start_mariadb "$port" >/dev/null
pass=$(echo "$ZENTARO_TEST_MYSQL_PASSWORD" | runuser -u zentaro -- /usr/bin/zentaro-sql --folder "$DATA" --encode-password)
cat >/etc/zentaro/config.ini <<INI
[server]
server_name=127.0.0.1
server_port=$port
server_user=$ZENTARO_TEST_MYSQL_USER
server_pass=$pass

[monitor]
unattended=1
poll_interval=250
INI
cat >/etc/zentaro/printers.ini <<INI
[Reports]
names=ZentaroReports
target=pdf://$DATA/reports
[Kitchen]
names=ZentaroKitchen, ZentaroBar
target=pdf://$DATA/kitchen
INI
install -d -o zentaro -g zentaro "$DATA/reports" "$DATA/kitchen" \
    "$DATA/reportlist1/demo_company"
install -o zentaro -g zentaro /usr/share/zentaro/templates/demo_invoice.fr3 \
    "$DATA/reportlist1/demo_company/[00000000000000000001]_3.rcs"

sql() { runuser -u zentaro -- /usr/bin/zentaro-sql --folder "$DATA" "$@"; }
sql -e "CREATE DATABASE db_config; CREATE DATABASE demo_company"
sql -d db_config /usr/share/zentaro/schema/mariadb.sql
sql -d demo_company /usr/share/zentaro/schema/reports_list.mariadb.sql "$ROOT/demo/demo-company.sql"
sql -d db_config "$ROOT/demo/demo-queue.sql"

# The unit's command line, user and environment.
exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/zentaro.service)
check "the unit runs something else: $exec_start" \
    test "$exec_start" = "/usr/bin/zentaro --service --folder $DATA"
echo "test-package: running $exec_start"
# setpriv execs (runuser would stay between, and answer SIGTERM for the program).
# shellcheck disable=SC2086 # the command line is split as systemd splits it
RUNTIME=$(mktemp -d /tmp/zentaro-package-runtime.XXXXXX)
chown zentaro:zentaro "$RUNTIME"
(cd "$DATA" && exec env -i PATH=/usr/bin:/bin HOME="$DATA" QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="$RUNTIME" \
    setpriv --reuid=zentaro --regid=zentaro --groups=lp -- $exec_start) >"$WORK/program.out" 2>&1 &
PROGRAM_PID=$!

pending() {
    sql -d db_config -e "SELECT (SELECT COUNT(*) FROM tbl_print_proccess_list) + (SELECT COUNT(*) FROM tbl_print_proccess_res_list)" \
        2>/dev/null | tail -1
}
count() { find "$1" -name '*.pdf' 2>/dev/null | wc -l; }
for _ in $(seq 1 240); do
    if [ "$(pending)" = 0 ] && [ "$(count "$DATA/reports")" -ge 3 ] && [ "$(count "$DATA/kitchen")" -ge 2 ]; then
        break
    fi
    kill -0 "$PROGRAM_PID" 2>/dev/null || break
    sleep 0.25
done
check "the program stopped by itself: $(cat "$WORK/program.out")" kill -0 "$PROGRAM_PID"
check "requests left in the queues: $(pending)" test "$(pending)" = 0
check "not the 3 invoices in $DATA/reports: $(ls "$DATA/reports")" test "$(count "$DATA/reports")" -eq 3
check "no kitchen tickets in $DATA/kitchen: $(ls "$DATA/kitchen")" test "$(count "$DATA/kitchen")" -ge 2
check "an invoice PDF is not owned by zentaro" \
    test "$(stat -c %U "$(find "$DATA/reports" -name '*.pdf' | head -1)")" = zentaro
echo "test-package: printed $(count "$DATA/reports") invoices and $(count "$DATA/kitchen") kitchen tickets"
kill -TERM "$PROGRAM_PID" 2>/dev/null || true
status=0
wait "$PROGRAM_PID" || status=$?
PROGRAM_PID=""
check "the program ended with $status on SIGTERM" test "$status" -eq 0
check "the program left its lock file" test ! -e "$DATA/zentaro.lock"
if [ "$failures" -gt 0 ] && [ -f "$DATA/qelPrintLoader.err" ]; then
    echo "--- $DATA/qelPrintLoader.err" >&2
    iconv -f UTF-16LE -t UTF-8 "$DATA/qelPrintLoader.err" | tail -20 >&2
fi
stop_services

# Installing again (an upgrade) keeps the admin's settings and an edited ticket template.
echo "<!-- edited here -->" >>"$DATA/Reports/res_order.fr3"
dpkg -i "$DEB" >>"$WORK/dpkg.log" 2>&1 || fail "dpkg -i over the installed package"
check "config.ini lost the admin's settings on reinstall" grep -q "server_port=$port" /etc/zentaro/config.ini
check "the edited ticket template was replaced" grep -q "edited here" "$DATA/Reports/res_order.fr3"
check "the link to config.ini is gone after reinstall" test -L "$DATA/config.ini"

# Removing (not purging) keeps settings and data.
dpkg --remove zentaro >>"$WORK/dpkg.log" 2>&1 || fail "dpkg --remove"
check "/usr/bin/zentaro is left after remove" test ! -e /usr/bin/zentaro
check "remove took /etc/zentaro/config.ini" test -f /etc/zentaro/config.ini
check "remove took the program folder's logs" test -f "$DATA/qelPrintLoader.log"

echo "test-package: purging"
dpkg --purge zentaro >>"$WORK/dpkg.log" 2>&1 || { cat "$WORK/dpkg.log" >&2; fail "dpkg --purge"; }
if [ -s "$WORK/added-packages" ]; then
    xargs apt-get purge -y -q <"$WORK/added-packages" >>"$WORK/apt.log" 2>&1
    : >"$WORK/added-packages"
fi
status=$(package_status)
check "the package is still known to dpkg: $status" test -z "$status" -o "${status##* }" = not-installed
check "the system user zentaro is gone (it stays, as documented)" getent passwd zentaro
[ "$USER_EXISTED" = 1 ] || userdel zentaro 2>/dev/null || true
[ "$GROUP_EXISTED" = 1 ] || groupdel zentaro 2>/dev/null || true
snapshot >"$WORK/after"
left=$(comm -13 "$WORK/before" "$WORK/after")
check "left behind after the purge: $left" test -z "$left"
gone=$(comm -23 "$WORK/before" "$WORK/after")
check "gone after the purge that was there before: $gone" test -z "$gone"

if [ "$failures" -gt 0 ]; then
    echo "test-package: $failures check(s) failed" >&2
    exit 1
fi
echo "test-package: passed in $(($(date +%s) - started)) s"
