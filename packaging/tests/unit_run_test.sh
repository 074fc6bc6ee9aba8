#!/usr/bin/env bash
# bonomat from an unpacked package, started by the command line of its
# installed unit: a station queues a bill with the installed ready layout,
# the server prints it into a PDF folder and ends (--until-empty).
#   unit_run_test.sh ROOT [--direct]
# With --direct the command runs as a plain child (for machines without a
# user service manager); otherwise under systemd-run --user as a notify
# service with the unit's watchdog.
set -euo pipefail
root=$(readlink -f "$1")
mode=${2:-systemd}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unit=$root/usr/lib/systemd/system/bonomat.service

# The unit's command, with the programs of the unpacked tree.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read -r -a command <<<"${exec_start//\/usr\/bin\//$root/usr/bin/}"
command+=(--until-empty)
orvan=$root/usr/bin/orvan

mkdir -p "$tmp/settings" "$tmp/run" "$tmp/out" "$tmp/home" "$tmp/kasse"
chmod 700 "$tmp/run"
# The unit's own environment (the shop's language, no keyring), then what
# keeps the run in the throw-away folders; the unit's folders under
# /var/lib/orvan and %t are not there.
vars=()
while IFS= read -r line; do
    [[ $line == *%* ]] || vars+=("$line")
done < <(sed -n 's/^Environment=//p' "$unit")
vars+=(ORVAN_SETTINGS_DIR="$tmp/settings" XDG_RUNTIME_DIR="$tmp/run" HOME="$tmp/home"
       ORVAN_WAKE_ENDPOINT="orvan-unit-test-$$" QT_QPA_PLATFORM=offscreen)
unset LC_ALL
printf '<?xml version="1.0" encoding="UTF-8"?>\n<printer version="1" target="%s/"/>\n' \
    "$tmp/out" > "$tmp/pdf-ordner.xmp"
# The throw-away output folder is none of the service's own: allowed as an
# admin would allow it.
env "${vars[@]}" "$orvan" settings set "Orvan Bonomat/Drucker" Ausgabeordner "$tmp/out" > /dev/null
env "${vars[@]}" "$orvan" station init --database "local:$tmp/kasse" > /dev/null
env "${vars[@]}" "$orvan" station queue --database "local:$tmp/kasse" --kind 3 \
    --data "$root/usr/share/orvan/layouts/examples/rechnung-80mm.xml" \
    --layout "$root/usr/share/orvan/layouts/rechnung-80mm.lst" \
    --printer "$tmp/pdf-ordner.xmp" > /dev/null
env "${vars[@]}" "${command[0]}" --database "local:$tmp/kasse" > /dev/null

if [ "$mode" = --direct ]; then
    env "${vars[@]}" "${command[@]}" 2> "$tmp/log"
else
    props=()
    for p in Type NotifyAccess WatchdogSec; do
        value=$(sed -n "s/^$p=//p" "$unit")
        props+=(-p "$p=$value")
    done
    setenv=()
    for v in "${vars[@]}"; do setenv+=(--setenv="$v"); done
    systemd-run --user --quiet --wait --collect --pipe "${props[@]}" "${setenv[@]}" \
        "${command[@]}" 2> "$tmp/log" < /dev/null
fi
pdf=$(find "$tmp/out" -name '*.pdf' | head -n 1)
if [ -z "$pdf" ] || ! grep -q 'gedruckt' "$tmp/log"; then
    cat "$tmp/log" >&2
    echo "kein Auftrag gedruckt" >&2
    exit 1
fi
pdftotext "$pdf" - | grep -q . || { echo "$pdf ist leer" >&2; exit 1; }
echo "gedruckt: $(grep -o 'Auftrag [0-9]* gedruckt: [^,]*' "$tmp/log")"
