# Starts and stops the services the tests and the demo need, without systemd.
# Source it, then call start_mariadb / start_cups; stop_services stops what was started here.

ZENTARO_SERVICES_STARTED=()
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# A MariaDB server on 127.0.0.1:$1 (default 3309) with its data in a temporary folder, and a user
# "zentaro" (password in ZENTARO_TEST_MYSQL_PASSWORD) that may do everything.
start_mariadb() {
    local port=${1:-3309}
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "Port $port is already in use: stop what listens there first." >&2
        return 1
    fi
    MARIADB_DIR=$(mktemp -d /tmp/zentaro-mariadb.XXXXXX)
    mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$MARIADB_DIR/data" \
        --auth-root-authentication-method=normal --skip-test-db >"$MARIADB_DIR/install.log" 2>&1 \
        || { cat "$MARIADB_DIR/install.log" >&2; return 1; }
    setsid mariadbd --no-defaults --user="$(id -un)" --datadir="$MARIADB_DIR/data" \
        --socket="$MARIADB_DIR/mysqld.sock" --port="$port" --bind-address=127.0.0.1 \
        --pid-file="$MARIADB_DIR/mysqld.pid" --skip-name-resolve --character-set-server=utf8mb4 \
        --collation-server=utf8mb4_general_ci --skip-log-bin --innodb-buffer-pool-size=64M \
        --sql-mode=ONLY_FULL_GROUP_BY,STRICT_ALL_TABLES \
        >"$MARIADB_DIR/server.log" 2>&1 &
    ZENTARO_SERVICES_STARTED+=(mariadb)
    local i
    for i in $(seq 1 100); do
        if mariadb --no-defaults --socket="$MARIADB_DIR/mysqld.sock" -uroot -e 'SELECT 1' >/dev/null 2>&1; then
            break
        fi
        sleep 0.1
    done
    export ZENTARO_TEST_MYSQL_HOST=127.0.0.1
    export ZENTARO_TEST_MYSQL_PORT=$port
    export ZENTARO_TEST_MYSQL_USER=zentaro
    export ZENTARO_TEST_MYSQL_PASSWORD=${ZENTARO_TEST_MYSQL_PASSWORD:-zentaro-test}
    mariadb --no-defaults --socket="$MARIADB_DIR/mysqld.sock" -uroot -e "
        CREATE USER IF NOT EXISTS 'zentaro'@'127.0.0.1' IDENTIFIED BY '$ZENTARO_TEST_MYSQL_PASSWORD';
        GRANT ALL PRIVILEGES ON *.* TO 'zentaro'@'127.0.0.1' WITH GRANT OPTION;" \
        || { cat "$MARIADB_DIR/server.log" >&2; return 1; }
    echo "MariaDB $(mariadbd --version | awk '{print $3}') on 127.0.0.1:$port (data in $MARIADB_DIR)"
}

stop_mariadb() {
    [ -n "${MARIADB_DIR:-}" ] || return 0
    if [ -f "$MARIADB_DIR/mysqld.pid" ]; then
        local pid
        pid=$(cat "$MARIADB_DIR/mysqld.pid")
        kill "$pid" 2>/dev/null || true
        local i
        for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$MARIADB_DIR"
    MARIADB_DIR=""
}

# The CUPS scheduler (left running if it already ran).
start_cups() {
    if lpstat -r 2>/dev/null | grep -q 'is running'; then
        return 0
    fi
    $SUDO mkdir -p /run/cups
    $SUDO sh -c 'setsid cupsd -f >/tmp/zentaro-cupsd.log 2>&1 &'
    ZENTARO_SERVICES_STARTED+=(cups)
    local i
    for i in $(seq 1 50); do
        lpstat -r 2>/dev/null | grep -q 'is running' && break
        sleep 0.1
    done
    lpstat -r 2>/dev/null | grep -q 'is running' || { echo "cupsd did not start" >&2; return 1; }
}

stop_cups() {
    $SUDO pkill -x cupsd 2>/dev/null || true
}

stop_services() {
    local s
    for s in "${ZENTARO_SERVICES_STARTED[@]}"; do
        case $s in
            mariadb) stop_mariadb ;;
            cups) stop_cups ;;
        esac
    done
    ZENTARO_SERVICES_STARTED=()
}
