#!/usr/bin/env bash
# A throw-away PostgreSQL server for the database tests.
#
#   pg_test_server.sh start [DIR]   make a cluster in DIR (default: a new
#                                   temporary folder), start it on a free
#                                   loopback port and print the settings as
#                                   shell "export" lines
#   pg_test_server.sh restart DIR   restart it (fast), same port; starts a
#                                   halted one again
#   pg_test_server.sh halt DIR      stop it and keep DIR (a server that is
#                                   down, for tests that start it later)
#   pg_test_server.sh stop DIR      stop it and delete DIR
#
# The server listens on 127.0.0.1 only and takes password logins only
# (scram-sha-256); its socket lives in DIR, so it never meets a system
# cluster. Run as root, the cluster belongs to the user postgres, because
# the server refuses to run as root.
set -euo pipefail

PG_BIN=${PG_BIN:-}
if [ -z "$PG_BIN" ]; then
    for d in /usr/lib/postgresql/*/bin; do
        [ -x "$d/initdb" ] && PG_BIN=$d
    done
fi
[ -n "$PG_BIN" ] && [ -x "$PG_BIN/initdb" ] || {
    echo "pg_test_server: initdb not found (package postgresql)" >&2
    exit 1
}

as_owner() {
    if [ "$(id -u)" = 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

port_taken() {
    # A connection that succeeds means somebody listens there.
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
    local dir=${1:-}
    [ -n "$dir" ] || dir=$(mktemp -d "${TMPDIR:-/tmp}/orvan-pg.XXXXXXXX")
    mkdir -p "$dir"
    chmod 700 "$dir"
    [ "$(id -u)" = 0 ] && chown postgres: "$dir"

    local user=orvan_test password
    password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
    printf '%s\n' "$password" > "$dir/pwfile"
    [ "$(id -u)" = 0 ] && chown postgres: "$dir/pwfile"
    chmod 600 "$dir/pwfile"

    as_owner "$PG_BIN/initdb" -D "$dir/data" -U "$user" --pwfile="$dir/pwfile" \
        --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
        --no-sync >"$dir/initdb.log" 2>&1 || {
        cat "$dir/initdb.log" >&2
        exit 1
    }
    rm -f "$dir/pwfile"
    printf 'host all all 127.0.0.1/32 scram-sha-256\n' > "$dir/hba"
    [ "$(id -u)" = 0 ] && chown postgres: "$dir/hba"
    as_owner cp "$dir/hba" "$dir/data/pg_hba.conf"
    rm -f "$dir/hba"

    local port tries=0
    while :; do
        port=$((20000 + RANDOM % 30000))
        tries=$((tries + 1))
        if ! port_taken "$port"; then
            if as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
                -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories='$dir' -c fsync=off -c max_connections=200" \
                start >/dev/null 2>&1; then
                break
            fi
        fi
        if [ "$tries" -ge 20 ]; then
            echo "pg_test_server: the server did not start, see $dir/server.log" >&2
            tail -n 20 "$dir/server.log" >&2 || true
            exit 1
        fi
    done

    echo "export ORVAN_TEST_PG_DIR='$dir'"
    echo "export ORVAN_TEST_PG_HOST=127.0.0.1"
    echo "export ORVAN_TEST_PG_PORT=$port"
    echo "export ORVAN_TEST_PG_USER=$user"
    echo "export ORVAN_TEST_PG_PASSWORD=$password"
    echo "export ORVAN_TEST_PG_RESTART='$(readlink -f "$0") restart $dir'"
}

restart() {
    local dir=${1:?folder of the cluster}
    as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -m fast restart \
        >/dev/null
}

halt() {
    local dir=${1:?folder of the cluster}
    as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -w -t 60 -m fast stop >/dev/null
}

stop() {
    local dir=${1:?folder of the cluster}
    if [ -d "$dir/data" ]; then
        as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -w -t 60 -m fast stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}

case "${1:-}" in
    start) start "${2:-}" ;;
    restart) restart "${2:-}" ;;
    halt) halt "${2:-}" ;;
    stop) stop "${2:-}" ;;
    *)
        echo "usage: $0 start [DIR] | restart DIR | halt DIR | stop DIR" >&2
        exit 2
        ;;
esac
