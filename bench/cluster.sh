#!/usr/bin/env bash
# Past one machine, side by side in one run (./dev bench, not the tests):
#  - send + drain of 10 000 messages (simulated gateway at full speed: --sms-rate 0, 0 ms delivery,
#    no failures), from the send to the last "delivered" on the dashboard: on SQLite, on
#    PostgreSQL with one instance, and with two instances on the same database;
#  - GET /api/auth/me req/s (wrk, 16 connections; with two instances, one wrk per instance at
#    once, summed).
# PostgreSQL is a throw-away cluster (tests/support/pg_cluster.sh) on this machine.
set -euo pipefail
server_bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
total=${BENCH_MESSAGES:-10000}
duration=${BENCH_DURATION:-10s}
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$root/tests/support/pg_cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
"$root/tests/support/pg_cluster.sh" start "$work/pg"
cluster=$(cat "$work/pg/url")
psql_run() { psql -q -X "$cluster" -c "$1" >/dev/null; }

# CPU seconds used so far by the processes given (user + system).
cpu_of() {
    local ticks=0 pid
    for pid in "$@"; do
        [ -r "/proc/$pid/stat" ] || continue
        ticks=$((ticks + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
    done
    awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}
database_pids() { pgrep -d ' ' -f "postgres: .*127.0.0.1" || true; }

free_port() { echo $(( 20000 + RANDOM % 30000 )); }

# start NAME DATABASE -> the instance's port, in $port
start() {
    port=$(free_port)
    mkdir -p "$work/$1"
    "$server_bin" --listen "127.0.0.1:$port" --data-dir "$work/$1" --database "$2" \
        --registrations-per-hour 0 --welcome-credits 1000000 --sms-rate 0 \
        --simulated-delivery-ms 0 --simulated-failure-rate 0 >"$work/$1.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do grep -q listening "$work/$1.log" 2>/dev/null && return; sleep 0.05; done
    echo "bench: $1 did not start" >&2; cat "$work/$1.log" >&2; exit 1
}
stop_all() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
}

api() {  # method port path [token] [body-file]
    curl -s -X "$1" "http://127.0.0.1:$2/api$3" -H 'Content-Type: application/json' \
        ${4:+-H "Authorization: Bearer $4"} ${5:+--data-binary @$5}
}
token_of() { sed -n 's/.*"token":"\([^"]*\)".*/\1/p'; }

body="$work/send.json"
{
    printf '{"text":"Bonjour {{nom}}, votre commande est prête.","to":['
    for i in $(seq 1 "$total"); do printf '%s"+2613%d"' "$([ "$i" -gt 1 ] && echo ,)" $((40000000 + i)); done
    printf ']}'
} >"$body"

# scenario LABEL PORT... : the drain through the first port, and /auth/me on every port.
scenario() {
    local label=$1; shift
    local ports=("$@")
    local signup="$work/signup.json"
    printf '{"name":"Bench","email":"bench-%s@vantiro.test","phone":"","password":"bench-pass"}' "$label" >"$signup"
    local token
    token=$(api POST "${ports[0]}" /auth/register "" "$signup" | token_of)
    [ -n "$token" ] || { echo "bench: could not register on $label" >&2; exit 1; }
    local start end delivered=0 servers_before db_before
    servers_before=$(cpu_of "${pids[@]}")
    db_before=$(cpu_of $(database_pids))
    start=$(date +%s.%N)
    api POST "${ports[0]}" /sms/send "$token" "$body" >/dev/null
    while [ "$delivered" -lt "$total" ]; do
        sleep 0.05
        delivered=$(api GET "${ports[0]}" /dashboard "$token" | sed -n 's/.*"delivered":\([0-9]*\).*/\1/p')
        delivered=${delivered:-0}
    done
    end=$(date +%s.%N)
    local servers_cpu db_cpu
    servers_cpu=$(awk -v a="$(cpu_of "${pids[@]}")" -v b="$servers_before" 'BEGIN { print a - b }')
    db_cpu=$(awk -v a="$(cpu_of $(database_pids))" -v b="$db_before" 'BEGIN { print a - b }')
    local rates=() p
    local outs=()
    for p in "${ports[@]}"; do
        outs+=("$work/wrk-$p.txt")
        wrk -t1 -c16 -d"$duration" -H "Authorization: Bearer $token" "http://127.0.0.1:$p/api/auth/me" >"$work/wrk-$p.txt" &
    done
    wait "${!}" 2>/dev/null || true
    sleep 0.2
    local sum=0 r
    for out in "${outs[@]}"; do
        while [ ! -s "$out" ] || ! grep -q 'Requests/sec' "$out"; do sleep 0.2; done
        r=$(awk '/Requests\/sec/ {print $2}' "$out")
        sum=$(awk -v a="$sum" -v b="$r" 'BEGIN { print a + b }')
    done
    awk -v l="$label" -v n="$total" -v s="$start" -v e="$end" -v r="$sum" -v sc="$servers_cpu" -v dc="$db_cpu" \
        'BEGIN { printf "cluster  %-14s send + drain of %d: %6.2f s = %6.0f messages/s (CPU: servers %.1f s, PostgreSQL %.1f s)   /auth/me %8.0f req/s\n", l, n, e - s, n / (e - s), sc, dc, r }'
    eval "rate_$label=\$(awk -v n=$total -v s=$start -v e=$end 'BEGIN { print n / (e - s) }')"
}

start sqlite "sqlite:$work/sqlite/vantiro.db"
scenario sqlite "$port"
stop_all

psql_run "CREATE DATABASE one"
start pg1 "${cluster%/*}/one"
scenario postgresql_1 "$port"
stop_all

psql_run "CREATE DATABASE two"
start pg2a "${cluster%/*}/two"
first=$port
start pg2b "${cluster%/*}/two"
scenario postgresql_2 "$first" "$port"
stop_all

awk -v one="$rate_postgresql_1" -v two="$rate_postgresql_2" -v cores="$(nproc)" \
    'BEGIN { printf "cluster  two instances drain at %.2fx one instance (goal >= 1.5x; %d cores shared by the instances, PostgreSQL and this client)\n", two / one, cores }'
