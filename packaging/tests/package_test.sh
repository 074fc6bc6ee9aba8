#!/usr/bin/env bash
# The Debian package as an admin gets it: built from a Release build of its
# own (build/package, so that the sanitizer build stays as it is), checked by
# lintian, unpacked into a throw-away root, every program's --version and
# --help run from there, the units verified, the maintainer scripts tried in
# a fake root, installed, upgraded, removed and purged by dpkg in another,
# and bonomat run by its unit's command line under the user's service
# manager where there is one.
#
#   package_test.sh SOURCE_DIR [BUILD_DIR]
set -euo pipefail
src=$(readlink -f "$1")
build=${2:-$src/build/package}
version=$(sed -n 's/^project(Orvan VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FEHLER: $*" >&2; failures=$((failures + 1)); }
step() { echo "== $*"; }

step "Paket bauen"
deb=$("$src/packaging/build_package.sh" "$src" "$build" | tail -n 1)
[ -f "$deb" ] || { echo "kein Paket gebaut" >&2; exit 1; }
[[ $(basename "$deb") == "orvan_${version}_$(dpkg --print-architecture).deb" ]] ||
    fail "Paketname $(basename "$deb")"

step "lintian"
# Errors fail; warnings are either fixed or overridden with a reason in
# packaging/debian/lintian-overrides, so they fail too.
if ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" > "$tmp/lintian.txt" 2>&1; then
    cat "$tmp/lintian.txt" >&2
    fail "lintian"
fi

step "Kontrolldaten"
fields=$(dpkg-deb -f "$deb" Package Version Depends Recommends)
echo "$fields"
for want in "Version: $version" libqt6sql6-sqlite libqt6sql6-psql qt6-image-formats-plugins \
            libqt6gui6 "Recommends: libcapi20-3"; do
    grep -q -- "$want" <<<"$fields" || fail "Kontrolldaten ohne '$want'"
done
# Computed from the programs, not written by hand.
grep -q 'libqt6core6' <<<"$fields" || fail "Depends ohne die Bibliotheken der Programme"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles > "$tmp/conffiles"
for f in /etc/xdg/autostart/orvan-kickoff-autostart.desktop /etc/orvan/bonomat.conf; do
    grep -qx "$f" "$tmp/conffiles" || fail "$f ist keine conffile"
done

step "entpacken"
root=$tmp/root
dpkg -x "$deb" "$root"
for f in usr/bin/bonomat usr/bin/vaultix usr/bin/ringscan usr/bin/kickoff usr/bin/orvan \
         usr/share/orvan/layouts/rechnung-80mm.lst usr/share/orvan/layouts/examples/rechnung-80mm.xml \
         usr/share/doc/orvan/installation.md usr/share/doc/orvan/copyright \
         usr/share/doc/orvan/changelog.gz usr/share/man/man1/bonomat.1.gz \
         usr/lib/systemd/system/bonomat.service usr/lib/systemd/system/vaultix@.timer \
         usr/lib/systemd/user/bonomat.service usr/share/applications/orvan-bonomat.desktop \
         usr/share/icons/hicolor/48x48/apps/orvan-bonomat.png \
         etc/xdg/autostart/orvan-kickoff-autostart.desktop; do
    [ -e "$root/$f" ] || fail "/$f fehlt im Paket"
done
# The docs' links between each other work where they are installed.
doc=$root/usr/share/doc/orvan
for md in "$doc"/*.md; do
    for link in $(grep -o '](\([^)#:]*\.\(md\|png\)\)' "$md" | sed 's/^](//'); do
        [ -e "$(dirname "$md")/$link" ] || fail "$(basename "$md"): Verweis auf $link geht ins Leere"
    done
done

step "--version und --help der installierten Programme"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
for p in bonomat vaultix ringscan kickoff orvan; do
    out=$("$root/usr/bin/$p" --version 2>&1) || fail "$p --version: Exit-Code $?"
    [ "$out" = "$p $version" ] || fail "$p --version: '$out'"
    "$root/usr/bin/$p" --help > "$tmp/help" 2>&1 || fail "$p --help: Exit-Code $?"
    grep -q -- --version "$tmp/help" || fail "$p --help nennt --version nicht"
    # Both man pages name the program and are clean for man itself; the
    # German one is hyphenated as German.
    for page in "man1/$p.1.gz" "de/man1/$p.1.gz"; do
        LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l \
            "$root/usr/share/man/$page" > "$tmp/man" 2> "$tmp/man.err" ||
            fail "man $page: Exit-Code $?"
        [ -s "$tmp/man.err" ] && { cat "$tmp/man.err" >&2; fail "man $page warnt"; }
        grep -q "$p" "$tmp/man" || fail "Handbuchseite $page leer"
    done
    grep -q 'docs/' "$tmp/help" && fail "$p --help nennt einen Pfad der Quellen"
done

step "orvan findet die installierten Layouts"
mkdir -p "$tmp/kasse" "$tmp/out"
"$root/usr/bin/orvan" render --kind 3 --locale de_DE \
    --data "$root/usr/share/orvan/layouts/examples/rechnung-80mm.xml" --out "$tmp/out/rechnung.pdf" > /dev/null || fail "orvan render mit dem installierten Layout"
pdfinfo "$tmp/out/rechnung.pdf" 2>/dev/null | grep -q "Producer: *Orvan $version" ||
    fail "PDF ohne die Version als Producer"

step "die Befehle der Dokumentation am entpackten Paket"
mkdir -p "$tmp/control"
dpkg-deb -e "$deb" "$tmp/control"
"$src/packaging/tests/doc_commands_test.sh" "$root" "$tmp/control" || fail "Befehle der Dokumentation"

step "systemd-analyze verify"
# The units name /usr/bin/...: verify them with the unpacked tree as root,
# which gets the machine's own units (targets, ...) beside them. Man pages
# are checked above.
cp -an /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/" 2> /dev/null || true
# The user unit cannot be verified in a root of its own (systemd-analyze
# takes no --root for --user); as a system unit of another name it is
# checked all the same.
mkdir -p "$root/etc/systemd/system"
cp "$root/usr/lib/systemd/user/bonomat.service" "$root/etc/systemd/system/bonomat-user.service"
for unit in usr/lib/systemd/system/{bonomat.service,ringscan.service,vaultix@.service,vaultix@.timer} \
            etc/systemd/system/bonomat-user.service; do
    SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no --root="$root" \
        "$root/$unit" > "$tmp/verify" 2>&1 || fail "systemd-analyze verify $unit"
    # A directive it cannot parse is only a warning to it, and an error here.
    if [ -s "$tmp/verify" ]; then
        cat "$tmp/verify" >&2
        fail "systemd-analyze verify $unit meldet etwas"
    fi
done

step "systemd-analyze security"
# What installation.md promises: every system unit at 3.0 or below.
for unit in bonomat.service ringscan.service vaultix@.service; do
    level=$(cd "$root/usr/lib/systemd/system" && systemd-analyze security --offline=true \
        --no-pager "$unit" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    echo "$unit: $level"
    awk -v l="${level:-99}" 'BEGIN { exit !(l <= 3.0) }' || fail "$unit: Gefährdung ${level:-unbekannt}"
done

step "Betreuerskripte in einem Wurzelverzeichnis zum Wegwerfen"
# The scripts as the package ships them ($tmp/control, above).
"$src/packaging/tests/maintainer_scripts_test.sh" "$tmp/control" || fail "Betreuerskripte"

step "dpkg --root: installieren, ändern, aktualisieren, entfernen"
"$src/packaging/tests/dpkg_root_test.sh" "$deb" || fail "dpkg --root"

step "bonomat über den Befehl seiner Unit unter systemd-run --user"
if ! systemd-run --user --quiet --wait --collect true > /dev/null 2>&1; then
    echo "ÜBERSPRUNGEN: kein systemd-Benutzerdienst erreichbar (PID 1 ist $(ps -o comm= -p 1));"
    echo "der Befehl der Unit läuft stattdessen ohne Dienstverwalter"
    "$src/packaging/tests/unit_run_test.sh" "$root" --direct || fail "bonomat mit dem Befehl der Unit"
else
    "$src/packaging/tests/unit_run_test.sh" "$root" || fail "bonomat unter systemd-run"
fi

if ((failures)); then
    echo "$failures Fehler" >&2
    exit 1
fi
echo "Paket in Ordnung: $deb"
