#!/usr/bin/env bash
# The package's maintainer scripts in a throw-away root ($DPKG_ROOT), with
# the commands that would change the host (adduser, chown, systemctl, ...)
# replaced by stubs that note their calls.
#   maintainer_scripts_test.sh [FOLDER WITH postinst, prerm, postrm]
set -uo pipefail
scripts=$(readlink -f "${1:-$(dirname "$0")/../debian}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
mkdir -p "$root" "$tmp/bin"
calls=$tmp/calls
failures=0
fail() { echo "FEHLER: $*" >&2; failures=$((failures + 1)); }

# getent knows the user once adduser has made it.
for cmd in adduser chown systemctl deb-systemd-helper deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$cmd" "$calls" > "$tmp/bin/$cmd"
done
cat >> "$tmp/bin/adduser" <<STUB
touch "$tmp/user-exists"
STUB
cat > "$tmp/bin/getent" <<STUB
#!/bin/sh
[ -e "$tmp/user-exists" ] && echo "orvan:x:998:998::/var/lib/orvan:/usr/sbin/nologin"
STUB
chmod 755 "$tmp/bin"/*

run() { # script arguments...
    local script=$1; shift
    : > "$calls"
    PATH="$tmp/bin:$PATH" DPKG_ROOT="$root" sh -e "$scripts/$script" "$@"
}
mode() { stat -c %a "$root$1"; }

# A fresh install: the user and its folders, 0750 and owned by it.
run postinst configure '' || fail "postinst configure: Exit-Code $?"
grep -q '^adduser .*--system .*--home /var/lib/orvan .* orvan$' "$calls" ||
    fail "kein Systembenutzer orvan angelegt: $(cat "$calls")"
for d in /var/lib/orvan /var/spool/orvan /var/backups/orvan; do
    [ -d "$root$d" ] || { fail "$d fehlt"; continue; }
    [ "$(mode "$d")" = 750 ] || fail "$d hat Modus $(mode "$d")"
    grep -qx "chown orvan:orvan $root$d" "$calls" || fail "$d nicht dem Benutzer orvan gegeben"
done
# The shop's database folder, shared with the group (setgid).
[ "$(mode /var/lib/orvan/Kasse)" = 2770 ] || fail "/var/lib/orvan/Kasse hat Modus $(mode /var/lib/orvan/Kasse)"
grep -qx "chown orvan:orvan $root/var/lib/orvan/Kasse" "$calls" || fail "/var/lib/orvan/Kasse nicht dem Benutzer orvan gegeben"
grep -q '^systemctl\|^deb-systemd' "$calls" && fail "systemd des Rechners angefasst: $(cat "$calls")"

# An upgrade: the user is there, and what the admin changed stays.
chmod 0770 "$root/var/lib/orvan"
echo "[Orvan Bonomat]" > "$root/var/lib/orvan/einstellungen.conf"
run postinst configure 0.0.9 || fail "postinst configure (Aktualisierung): Exit-Code $?"
grep -q '^adduser' "$calls" && fail "Benutzer orvan ein zweites Mal angelegt"
[ "$(mode /var/lib/orvan)" = 770 ] || fail "Modus des Datenordners überschrieben"

# A plain remove keeps everything; purge removes data, settings and print
# folders, and leaves the backups.
run prerm remove || fail "prerm remove: Exit-Code $?"
run postrm remove || fail "postrm remove: Exit-Code $?"
[ -f "$root/var/lib/orvan/einstellungen.conf" ] || fail "remove hat Daten gelöscht"
[ -d "$root/var/spool/orvan" ] || fail "remove hat den Druckordner gelöscht"
mkdir -p "$root/etc/orvan" "$root/etc/systemd/system/timers.target.wants"
touch "$root/var/backups/orvan/Kasse - BackUp #13.tavosave"
ln -s /usr/lib/systemd/system/vaultix@.timer "$root/etc/systemd/system/timers.target.wants/vaultix@Kasse.timer"
ln -s /usr/lib/systemd/system/vaultix@.timer "$root/etc/systemd/system/timers.target.wants/vaultix@Kasse\x2d2.timer"
run postrm purge || fail "postrm purge: Exit-Code $?"
ls "$root/etc/systemd/system/timers.target.wants" | grep -q . && fail "purge lässt eingeschaltete Timer liegen"
for d in /var/lib/orvan /var/spool/orvan /etc/orvan; do
    [ -e "$root$d" ] && fail "purge hat $d nicht entfernt"
done
[ -f "$root/var/backups/orvan/Kasse - BackUp #13.tavosave" ] || fail "purge hat die Sicherungen gelöscht"

# dpkg calls nothing else; a wrong argument is an error, not silence.
for s in postinst postrm; do
    run "$s" unbekannt 2> /dev/null && fail "$s nimmt ein unbekanntes Argument hin"
done

if ((failures)); then
    echo "$failures Fehler" >&2
    exit 1
fi
echo "Betreuerskripte in Ordnung"
