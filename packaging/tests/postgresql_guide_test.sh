#!/usr/bin/env bash
# docs/postgresql.md as written, against the throw-away PostgreSQL server of
# pg_test_server.sh: its command blocks in order (the server "kasse:5432" is
# the test server, "as postgres" is its superuser, sudo -u runs as this
# user), then the print server prints the job the till queued, and each role
# is held to its grants.
#   postgresql_guide_test.sh SOURCE_DIR ORVAN BONOMAT
set -uo pipefail
src=$(readlink -f "$1")
orvan=$(readlink -f "$2")
bonomat=$(readlink -f "$3")
if [ -z "${ORVAN_TEST_PG_PORT:-}" ]; then
    echo "kein PostgreSQL-Testserver (pg_test_server.sh start)" >&2
    [ "${ORVAN_REQUIRE_PG:-}" = 1 ] && exit 1
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FEHLER: $*" >&2; failures=$((failures + 1)); }
host=$ORVAN_TEST_PG_HOST
port=$ORVAN_TEST_PG_PORT
super=(psql -X -q -v ON_ERROR_STOP=1 "host=$host port=$port dbname=postgres user=$ORVAN_TEST_PG_USER")
export PGPASSWORD=$ORVAN_TEST_PG_PASSWORD

# A server of its own per run: the guide's names are fixed.
cleanup_db() {
    "${super[@]}" -c 'DROP DATABASE IF EXISTS shop' \
        -c 'DROP ROLE IF EXISTS orvan_admin' -c 'DROP ROLE IF EXISTS kasse_station' \
        -c 'DROP ROLE IF EXISTS bonomat' > /dev/null 2>&1
}
cleanup_db
trap 'cleanup_db; rm -rf "$tmp"' EXIT

stubs=$tmp/bin
mkdir -p "$stubs" "$tmp/var/lib/orvan" "$tmp/var/spool/orvan" "$tmp/settings" "$tmp/run"
chmod 700 "$tmp/run"
printf '#!/bin/sh\nif [ "$1" = -u ]; then shift 2; fi\nexec "$@"\n' > "$stubs/sudo"
printf '#!/bin/sh\nexit 0\n' > "$stubs/systemctl"
ln -s "$orvan" "$stubs/orvan"
ln -s "$bonomat" "$stubs/bonomat"
chmod 755 "$stubs"/*
printf '<?xml version="1.0" encoding="UTF-8"?>\n<printer version="1" target="%s/"/>\n' \
    "$tmp/var/spool/orvan" > "$tmp/var/lib/orvan/pdf-ordner.xmp"

export PATH="$stubs:$PATH" HOME=$tmp/var/lib/orvan ORVAN_SETTINGS_DIR=$tmp/settings
export XDG_RUNTIME_DIR=$tmp/run ORVAN_WAKE_ENDPOINT="orvan-pg-guide-$$" ORVAN_NO_KEYRING=1
export QT_QPA_PLATFORM=offscreen ORVAN_LAYOUT_DIR=$src/layouts LC_ALL=de_DE.UTF-8
# The spool folder in the throw-away folder is allowed as the real one is.
"$orvan" settings set "Orvan Bonomat/Drucker" Ausgabeordner "$tmp/var/spool/orvan" > /dev/null
export PGUSER=$ORVAN_TEST_PG_USER PGHOST=$host PGPORT=$port PGDATABASE=postgres
export ADMIN_PW=admin-$$ STATION_PW=station-$$ PRINT_PW=druck-$$
unset DISPLAY WAYLAND_DISPLAY QT_MESSAGE_PATTERN ORVAN_DB_PASSWORD

relocate() {
    sed -e "s#kasse:5432#$host:$port#g" -e "s#host=kasse port=5432#host=$host port=$port#g" \
        -e "s#/var/lib/orvan#$tmp/var/lib/orvan#g" -e "s#/usr/share/orvan#$src#g" \
        -e "s#^read -rs .*##"
}

n=0 in=0
while IFS= read -r line; do
    if ((in)); then
        if [[ $line == '```' ]]; then
            in=0
            echo "-- postgresql.md Block $n"
            if ! (cd "$tmp" && bash -e "$tmp/block.sh") > "$tmp/block.out" 2>&1; then
                cat "$tmp/block.sh" "$tmp/block.out" >&2
                fail "postgresql.md Block $n"
            fi
        else
            printf '%s\n' "$line" | relocate >> "$tmp/block.sh"
        fi
    elif [[ $line == '```sh' ]]; then
        in=1
        n=$((n + 1))
        : > "$tmp/block.sh"
    fi
done < "$src/docs/postgresql.md"
((n >= 5)) || fail "nur $n Befehlsblöcke gefunden"

# The print server prints what the till queued, with its own role.
"$bonomat" --headless --until-empty > "$tmp/bonomat.log" 2>&1 || fail "bonomat: Exit-Code $?"
grep -q 'gedruckt' "$tmp/bonomat.log" || { cat "$tmp/bonomat.log" >&2; fail "nichts gedruckt"; }
ls "$tmp/var/spool/orvan"/*.pdf > /dev/null 2>&1 || fail "kein PDF"

# vaultix.md's way for PostgreSQL shops: the nightly dump, then the restore
# of that day after the table went on: rows and counter are the dump's.
printf '#!/bin/sh\nif [ "$1" = +%%d ]; then echo 05; else exec /bin/date "$@"; fi\n' > "$stubs/date"
chmod 755 "$stubs/date"
mkdir -p "$tmp/var/backups/orvan"
pg_blocks() { # what the block runs
    awk '/^```sh$/ { b = ""; on = 1; next } /^```$/ { if (on && b ~ /'"$1"'/) printf "%s", b; on = 0; next }
         on { b = b $0 "\n" }' "$src/docs/vaultix.md" | sed -e "s#/var/backups/orvan#$tmp/var/backups/orvan#g"
}
queue() {
    ORVAN_DB_PASSWORD="$STATION_PW" orvan station queue --database "server:$host:$port/shop" \
        --user kasse_station --kind 3 --data "$src/layouts/examples/rechnung-80mm.xml" \
        --layout "$src/layouts/rechnung-80mm.lst" --printer "$tmp/var/lib/orvan/pdf-ordner.xmp" |
        tail -n 1
}
jobs() { PGPASSWORD=$ADMIN_PW psql -X -At "host=$host port=$port dbname=shop user=orvan_admin" \
    -c "SELECT string_agg(iid::text, ',' ORDER BY iid) FROM tblbonomatdata"; }
first=$(queue)
second=$(queue)
saved=$(jobs)
(cd "$tmp" && bash -e <(pg_blocks pg_dump)) > "$tmp/dump.out" 2>&1 || { cat "$tmp/dump.out" >&2; fail "pg_dump aus vaultix.md"; }
third=$(queue)
PGPASSWORD=$ADMIN_PW psql -X -q "host=$host port=$port dbname=shop user=orvan_admin" -c "DELETE FROM tblbonomatdata WHERE iid = $first" > /dev/null
(cd "$tmp" && bash -e <(pg_blocks pg_restore)) > "$tmp/restore.out" 2>&1 || { cat "$tmp/restore.out" >&2; fail "pg_restore aus vaultix.md"; }
[ "$(jobs)" = "$saved" ] || fail "nach pg_restore: Aufträge $(jobs), gesichert waren $saved"
next=$(queue)
[ -n "$next" ] && ((next > second)) || fail "nach pg_restore bekommt der nächste Auftrag die Nummer $next (gesichert bis $second, danach $third)"
# The restored table keeps the grants.
"$bonomat" --headless --until-empty > "$tmp/bonomat2.log" 2>&1 || { cat "$tmp/bonomat2.log" >&2; fail "bonomat nach pg_restore"; }

# Each role can do its job and nothing more.
as() { # role password sql
    PGPASSWORD=$2 psql -X -q -v ON_ERROR_STOP=1 "host=$host port=$port dbname=shop user=$1" -c "$3" \
        > /dev/null 2>&1
}
as kasse_station "$STATION_PW" 'SELECT 1 FROM tblbonomatdata' || fail "eine Kasse kommt nicht an die Tabelle"
as bonomat "$PRINT_PW" 'SELECT 1 FROM tblbonomatdata' || fail "ein Druckserver kommt nicht an die Tabelle"
as kasse_station "$STATION_PW" 'DELETE FROM tblbonomatdata' && fail "eine Kasse darf Aufträge löschen"
as bonomat "$PRINT_PW" "INSERT INTO tblbonomatdata (daten) VALUES ('x')" &&
    fail "ein Druckserver darf Aufträge anlegen"
as bonomat "$PRINT_PW" 'DROP TABLE tblbonomatdata' && fail "ein Druckserver darf die Tabelle löschen"
as kasse_station "$STATION_PW" 'ALTER TABLE tblbonomatdata ADD COLUMN x INTEGER' &&
    fail "eine Kasse darf die Tabelle ändern"

if ((failures)); then
    echo "$failures Fehler" >&2
    exit 1
fi
echo "postgresql.md wie beschrieben in Ordnung"
