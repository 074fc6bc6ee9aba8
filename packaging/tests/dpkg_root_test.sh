#!/usr/bin/env bash
# The package installed, changed, upgraded, removed and purged by dpkg itself
# in a throw-away root: the maintainer scripts run outside a chroot with
# $DPKG_ROOT set, and the commands that would change the host (adduser,
# chown, systemd's tools) are stubs that note their calls.
#   dpkg_root_test.sh PACKAGE.deb
set -uo pipefail
deb=$(readlink -f "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
calls=$tmp/calls
failures=0
fail() { echo "FEHLER: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" \
    "$root/var/log" "$tmp/bin"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
for cmd in adduser chown systemctl deb-systemd-helper deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$cmd" "$calls" > "$tmp/bin/$cmd"
done
echo "touch '$tmp/user-exists'" >> "$tmp/bin/adduser"
printf '#!/bin/sh\n[ -e "%s" ] && echo "orvan:x:998:998::/var/lib/orvan:/usr/sbin/nologin"\n' \
    "$tmp/user-exists" > "$tmp/bin/getent"
chmod 755 "$tmp/bin"/*

pkg() { # dpkg arguments...
    PATH="$tmp/bin:$PATH" dpkg --root="$root" --log=/dev/null --force-script-chrootless \
        --force-depends --force-not-root --force-confold "$@" > "$tmp/dpkg.log" 2>&1 ||
        { cat "$tmp/dpkg.log" >&2; return 1; }
}

pkg -i "$deb" || fail "dpkg -i"
grep -q '^adduser .*--system.* orvan$' "$calls" 2> /dev/null || fail "kein Benutzer orvan angelegt"
[ "$(stat -c %a "$root/var/lib/orvan" 2> /dev/null)" = 750 ] || fail "/var/lib/orvan nicht 0750"
[ -x "$root/usr/bin/bonomat" ] || fail "bonomat nicht installiert"

# The admin's changes: a conffile, and the shop's data.
echo "LANG=de_AT.UTF-8" >> "$root/etc/orvan/bonomat.conf"
echo "Kasse" > "$root/var/lib/orvan/daten"
pkg -i "$deb" || fail "dpkg -i (noch einmal)"
grep -q '^LANG=de_AT.UTF-8$' "$root/etc/orvan/bonomat.conf" ||
    fail "die geänderte /etc/orvan/bonomat.conf wurde überschrieben"

pkg -r orvan || fail "dpkg -r"
[ -e "$root/usr/bin/bonomat" ] && fail "remove lässt die Programme liegen"
[ -f "$root/var/lib/orvan/daten" ] || fail "remove hat die Daten gelöscht"
[ -f "$root/etc/orvan/bonomat.conf" ] || fail "remove hat die Einstellungen in /etc gelöscht"

pkg -P orvan || fail "dpkg -P"
for gone in /var/lib/orvan /var/spool/orvan /etc/orvan /etc/xdg/autostart/orvan-kickoff-autostart.desktop; do
    [ -e "$root$gone" ] && fail "purge lässt $gone liegen"
done
[ -d "$root/var/backups/orvan" ] || fail "purge hat die Sicherungen gelöscht"

if ((failures)); then
    echo "$failures Fehler" >&2
    exit 1
fi
echo "dpkg --root: installieren, aktualisieren, entfernen, vollständig entfernen in Ordnung"
