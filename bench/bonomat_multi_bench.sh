#!/bin/bash
# Several bonomat servers as processes on one PostgreSQL queue:
#
#   failover    a server holds a job and is killed (kill -9); the time until
#               another server has printed the job, median over 20 kills
#   throughput  200 jobs, each print slowed to 50 ms (a slow printer), on
#               one, two and three servers: jobs per second and the speed-up
#
# Needs the server of pg_test_server.sh (ORVAN_TEST_PG_HOST/PORT/USER/
# PASSWORD) and a build with the print-delay hook (ORVAN_BENCH or ORVAN_TESTS).
#
#   bench/bonomat_multi_bench.sh path/to/bonomat path/to/orvan [kills] [jobs]
set -euo pipefail

bonomat=$(realpath "$1") orvan=$(realpath "$2")
kills=${3:-20} jobs=${4:-200}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
    [ -n "${KEEP:-}" ] && echo "$tmp" >&2 || rm -rf "$tmp"
}
trap cleanup EXIT

db="server:$ORVAN_TEST_PG_HOST:$ORVAN_TEST_PG_PORT/postgres"
login=(--user "$ORVAN_TEST_PG_USER")
out="$tmp/out"
mkdir -p "$out"
export ORVAN_DB_PASSWORD=$ORVAN_TEST_PG_PASSWORD ORVAN_NO_KEYRING=1 QT_QPA_PLATFORM=offscreen \
    ORVAN_LAYOUT_DIR="$src/layouts" ORVAN_WAKE_ENDPOINT="orvan-mbench-$$"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<printer version="1" target="%s/"/>\n' \
    "$out" > "$tmp/pdf.xmp"
cat > "$tmp/klein.lst" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<layout version="1" kind="list">
  <paper size="roll" width="80" printable-width="72"/>
  <report-header><text width="72">{Firmendaten.Name}</text></report-header>
</layout>
EOF
"$orvan" station init --database "$db" "${login[@]}" >/dev/null
sql() { "$orvan" sql --database "$db" "${login[@]}" "$1"; }
sql "DELETE FROM tblbonomatdata" >/dev/null

now_ms() { date +%s%3N; }

# Server i, started with the given print delay; its pid in $server_pid.
start_server() { # i delay-ms
    local home="$tmp/s$1"
    mkdir -p "$home/run" "$home/settings" "$home/home"
    chmod 700 "$home/run"
    local vars=(HOME="$home/home" XDG_RUNTIME_DIR="$home/run" ORVAN_SETTINGS_DIR="$home/settings"
        ORVAN_WAKE_ENDPOINT="orvan-mbench-$$-$1" ORVAN_BONOMAT_TEST_PRINT_DELAY_MS="$2"
        QT_MESSAGE_PATTERN="${BENCH_PATTERN:-%{message}}" LC_ALL=de_DE.UTF-8
        QT_LOGGING_RULES="orvan.bonomat.debug=true")
    [ -f "$home/stored" ] ||
        { env "${vars[@]}" "$bonomat" --database "$db" "${login[@]}" >/dev/null && touch "$home/stored"; }
    : > "$home/log"
    env "${vars[@]}" "$bonomat" --headless 2> "$home/log" &
    server_pid=$!
    pids+=("$server_pid")
    wait_for "$home/log" 'verbunden mit'
}
wait_for() { # file pattern
    local i
    for i in $(seq 1 3000); do
        grep -qE "$2" "$1" 2>/dev/null && return 0
        sleep 0.01
    done
    echo "bonomat_multi_bench: '$2' kam nicht in $1" >&2
    return 1
}
queue() { # count
    "$orvan" station queue --database "$db" "${login[@]}" --kind 3 \
        --data "$src/layouts/examples/rechnung-80mm.xml" --layout "$tmp/klein.lst" \
        --printer "$tmp/pdf.xmp" --repeat "$1" | tail -1
}
stop_all() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}

echo "== bonomat: mehrere Druckserver an einer PostgreSQL-Warteschlange"

# Failover: server 1 holds the job (its print takes a minute), server 2 has
# found it held and passed it over (its debug line says so); server 1 is
# killed.
times=()
for k in $(seq 1 "$kills"); do
    start_server 1 60000
    pid1=$server_pid
    before=$(ls "$out" | wc -l)
    iid=$(queue 1)
    wait_for "$tmp/s1/log" "Auftrag $iid wird gedruckt"
    sleep 0.2
    start_server 2 0
    pid2=$server_pid
    wait_for "$tmp/s2/log" "Auftrag $iid: in Arbeit bei einem anderen"
    sleep 0.2
    t0=$(now_ms)
    kill -9 "$pid1"
    wait "$pid1" 2>/dev/null || true
    while [ "$(ls "$out" | wc -l)" -le "$before" ]; do sleep 0.005; done
    times+=($(($(now_ms) - t0)))
    stop_all
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
max=$(printf '%s\n' "${times[@]}" | sort -n | tail -1)
printf 'failover (kill -9 -> gedruckt vom anderen): Median %s ms, höchstens %s ms, %s Kills\n' \
    "$median" "$max" "$kills"

# Throughput with a slow printer: the servers are up and idle, then the
# jobs arrive at once (as after a rush at the tills); measured until the
# table is empty.
base=0
for n in 1 2 3; do
    sql "DELETE FROM tblbonomatdata" >/dev/null
    for i in $(seq 1 "$n"); do start_server "$i" 50; done
    t0=$(now_ms)
    queue "$jobs" >/dev/null
    while [ "$(sql 'SELECT COUNT(*) FROM tblbonomatdata')" != 0 ]; do sleep 0.02; done
    ms=$(($(now_ms) - t0))
    stop_all
    rate=$(awk -v j="$jobs" -v ms="$ms" 'BEGIN {printf "%.1f", j * 1000 / ms}')
    [ "$n" = 1 ] && base=$rate
    printf 'Durchsatz, %s Server, 50 ms je Druck: %s Aufträge in %s ms, %s/s (x%s)\n' \
        "$n" "$jobs" "$ms" "$rate" "$(awk -v r="$rate" -v b="$base" 'BEGIN {printf "%.2f", r / b}')"
done
