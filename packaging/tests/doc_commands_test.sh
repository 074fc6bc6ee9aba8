#!/usr/bin/env bash
# Every command block of the installed admin documentation and manual pages,
# run in order against an unpacked package, as the docs tell an admin to:
# installation.md, vaultix.md, then the examples of the manual pages, then
# the print server by its unit's command line, which must print what the
# documented commands queued. The machine's paths (/var/lib/orvan, /etc/orvan,
# /run/bonomat, ...) are moved into a throw-away folder, /usr/bin and
# /usr/share/orvan into the unpacked tree; sudo, systemctl, journalctl,
# adduser, systemd-cat and logger are stubs (sudo -u runs the command as this
# user). Blocks for a PostgreSQL server are left to the PostgreSQL tests.
#   doc_commands_test.sh ROOT CONTROL_DIR
set -uo pipefail
root=$(readlink -f "$1")
control=$(readlink -f "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
T=$tmp/sys
stubs=$tmp/bin
calls=$tmp/calls
failures=0
fail() { echo "FEHLER: $*" >&2; failures=$((failures + 1)); }
mkdir -p "$T/etc/orvan" "$T/etc/cron.d" "$T/run/bonomat" "$stubs"
chmod 700 "$T/run/bonomat"
: > "$calls"

stub() { # name body
    printf '#!/bin/sh\necho "%s $*" >> "%s"\n%s\n' "$1" "$calls" "$2" > "$stubs/$1"
    chmod 755 "$stubs/$1"
}
stub sudo 'if [ "$1" = -u ]; then shift 2; fi; exec "$@"'
stub systemctl 'exit 0'
stub journalctl 'exit 0'
stub adduser 'touch "'"$tmp"'/user-exists"'
stub chown 'exit 0'
stub getent '[ -e "'"$tmp"'/user-exists" ] && echo "orvan:x:998:998::/var/lib/orvan:/usr/sbin/nologin"'
stub systemd-cat 'while [ "${1#-}" != "$1" ]; do case "$1" in -t|-p) shift 2;; *) shift;; esac; done; exec "$@"'
stub logger 'exit 0'

# What the package's postinst makes: the user's folders.
PATH="$stubs:$PATH" DPKG_ROOT="$T" sh -e "$control/postinst" configure '' ||
    fail "postinst configure: Exit-Code $?"

# The machine's paths inside the throw-away folder.
relocate() {
    sed -e "s#/var/lib/orvan#$T/var/lib/orvan#g" -e "s#/var/spool/orvan#$T/var/spool/orvan#g" \
        -e "s#/var/backups/orvan#$T/var/backups/orvan#g" -e "s#/etc/orvan#$T/etc/orvan#g" \
        -e "s#/etc/cron.d#$T/etc/cron.d#g" -e "s#/run/bonomat#$T/run/bonomat#g" \
        -e "s#/usr/share/orvan#$root/usr/share/orvan#g" -e "s#/usr/bin/#$root/usr/bin/#g"
}

export PATH="$stubs:$root/usr/bin:$PATH"
export HOME=$T/var/lib/orvan ORVAN_SETTINGS_DIR=$T/settings XDG_RUNTIME_DIR=$T/run/bonomat
export ORVAN_WAKE_ENDPOINT="orvan-doc-test-$$" ORVAN_LAYOUT_DIR=$root/usr/share/orvan/layouts
export QT_QPA_PLATFORM=offscreen ORVAN_NO_KEYRING=1 LANG=C.UTF-8
# The backup's file name carries the day of the month the docs show.
export ORVAN_VAULTIX_TODAY=2026-03-05T03:30:00
unset DISPLAY WAYLAND_DISPLAY LC_ALL QT_MESSAGE_PATTERN JOURNAL_STREAM
mkdir -p "$ORVAN_SETTINGS_DIR"
# The spool folder moved into the throw-away folder is allowed as the real
# one is by default.
"$root/usr/bin/orvan" settings set "Orvan Bonomat/Drucker" Ausgabeordner "$T/var/spool/orvan" > /dev/null

run_block() { # name file
    if grep -qE 'pg_dump|pg_restore|psql|server:' "$2"; then
        echo "-- $1: PostgreSQL, hier übersprungen"
        return
    fi
    echo "-- $1"
    if ! (cd "$tmp" && sh -e "$2") > "$tmp/block.out" 2>&1; then
        cat "$2" "$tmp/block.out" >&2
        fail "$1"
    fi
}

# ```sh blocks of a markdown file, indented ones too; lines of ./run and apt
# belong to the machine that builds and installs the package.
md_blocks() { # file
    local doc=$1 n=0 in=0 line block
    while IFS= read -r line; do
        if ((in)); then
            if [[ $line =~ ^[[:space:]]*\`\`\`[[:space:]]*$ ]]; then
                in=0
                run_block "$(basename "$doc") Block $n" "$block"
            elif [[ ! $line =~ ^[[:space:]]*(\./run|sudo\ apt) ]]; then
                printf '%s\n' "$line" | relocate >> "$block"
            fi
        elif [[ $line =~ ^[[:space:]]*\`\`\`sh[[:space:]]*$ ]]; then
            in=1
            n=$((n + 1))
            block=$tmp/block-$n.sh
            : > "$block"
        fi
    done < "$doc"
}

# The service enabled before a connection is stored ends with the exit code
# that its unit does not restart on.
unit=$root/usr/lib/systemd/system/bonomat.service
read -r -a service <<<"$(sed -n 's/^ExecStart=//p' "$unit" | relocate)"
vars=()
while IFS= read -r v; do
    [[ $v == *%* ]] || vars+=("$v")
done < <(sed -n 's/^Environment=//p' "$unit")
env "${vars[@]}" "${service[@]}" > "$tmp/service.log" 2>&1
code=$?
[ "$code" = "$(sed -n 's/^RestartPreventExitStatus=//p' "$unit")" ] ||
    { cat "$tmp/service.log" >&2; fail "bonomat ohne Verbindung: Exit-Code $code"; }

doc=$root/usr/share/doc/orvan
md_blocks "$doc/installation.md"
md_blocks "$doc/vaultix.md"

# The cron line as cron runs it: the command field with /bin/sh, as its user.
if [ -f "$T/etc/cron.d/orvan-vaultix" ]; then
    rm -f "$T/var/backups/orvan/"*.tavosave
    line=$(grep -v '^#' "$T/etc/cron.d/orvan-vaultix" | grep . | head -n 1)
    command=$(awk '{ for (i = 7; i <= NF; ++i) printf "%s%s", $i, (i < NF ? " " : "") }' <<<"$line")
    (cd "$tmp" && sh -c "$command") > "$tmp/cron.out" 2>&1 || fail "cron-Zeile: Exit-Code $?"
    ls "$T/var/backups/orvan/Kasse - BackUp #5.tavosave" > /dev/null 2>&1 ||
        { cat "$tmp/cron.out" >&2; fail "die cron-Zeile hat keine Sicherung geschrieben"; }
    grep -q 'user.err' "$calls" && fail "die cron-Zeile meldet einen Fehler: $(cat "$tmp/cron.out")"
else
    fail "vaultix.md legt /etc/cron.d/orvan-vaultix nicht an"
fi

# The examples of the manual pages: the blocks between .nf and .fi that
# start with a command.
for page in "$root"/usr/share/man/de/man1/*.1.gz "$root"/usr/share/man/man1/*.1.gz; do
    [ -f "$page" ] || continue
    zcat "$page" | awk -v dir="$tmp" -v name="$(basename "$page" .1.gz)" '
        /^\.nf/ { n++; file = dir "/man-" name "-" n ".sh"; keep = -1; next }
        /^\.fi/ { file = ""; next }
        file != "" && /^\./ { next }
        file != "" {
            if (keep < 0) keep = ($0 ~ /^(orvan|bonomat|vaultix|ringscan|kickoff|sudo|systemctl) /)
            if (keep) print > file
        }' || fail "$page: nicht lesbar"
done
for block in "$tmp"/man-*.sh; do
    [ -f "$block" ] || continue
    sed -e 's/\\-/-/g' -e 's/\\e/\\/g' "$block" | relocate > "$block.run"
    run_block "$(basename "$block" .sh)" "$block.run"
done

# The print server, by its unit's command line and environment, prints what
# the documented commands queued.
umask_of_unit=$(sed -n 's/^UMask=//p' "$unit")
(umask "$umask_of_unit" && env "${vars[@]}" "${service[@]}" --until-empty) > "$tmp/service.log" 2>&1 ||
    fail "bonomat mit dem Befehl der Unit: Exit-Code $?"
printed=$(grep -c 'Auftrag [0-9]* gedruckt' "$tmp/service.log")
pdfs=$(find "$T/var/spool/orvan" -name '*.pdf' | wc -l)
if ((printed < 2 || pdfs != printed)); then
    cat "$tmp/service.log" >&2
    fail "gedruckt: $printed Aufträge, $pdfs PDFs (erwartet: der erste Auftrag und der aus orvan(1))"
fi

if ((failures)); then
    echo "$failures Fehler" >&2
    exit 1
fi
echo "Befehle der Dokumentation in Ordnung: $printed Aufträge gedruckt"
