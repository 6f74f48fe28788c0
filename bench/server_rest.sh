#!/usr/bin/env bash
# REST throughput of vantiro-server with wrk: GET /api/auth/me (token lookup + account read)
# next to GET /api/health (answers {} only: the HTTP framework's floor). 16 keep-alive
# connections for 10 seconds each, on loopback.
set -euo pipefail
server_bin=$1
duration=${BENCH_DURATION:-10s}
data=$(mktemp -d)
port=$(( 20000 + RANDOM % 20000 ))
"$server_bin" --listen "127.0.0.1:$port" --data-dir "$data" >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

# Registers an account over a raw socket and reads the token out of the answer.
body='{"name":"Bench","email":"bench@vantiro.test","phone":"","password":"bench-pass"}'
exec 3<>/dev/tcp/127.0.0.1/$port
printf 'POST /api/auth/register HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' "${#body}" "$body" >&3
# The answer ends without a newline and the server may keep the connection: read what arrives.
answer=""
while IFS= read -r -t 5 -N 1 ch <&3; do
    answer+=$ch
    [[ $answer == *'"token":"'*'"'* ]] && break
done
token=$(sed -n 's/.*"token":"\([^"]*\)".*/\1/p' <<<"$answer")
exec 3>&-
[ -n "$token" ] || { echo "bench: could not register" >&2; exit 1; }

measure() {  # path [header] -> "requests/s p99"
    local out
    out=$(wrk -t2 -c16 -d"$duration" --latency ${2:+-H "$2"} "http://127.0.0.1:$port$1")
    local rps p99
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    echo "$rps $p99"
}
read -r me_rps me_p99 < <(measure /api/auth/me "Authorization: Bearer $token")
read -r floor_rps floor_p99 < <(measure /api/health)
printf 'server REST  GET /api/auth/me : %10s req/s  p99 %s\n' "$me_rps" "$me_p99"
printf 'server REST  GET /api/health  : %10s req/s  p99 %s   (framework floor)\n' "$floor_rps" "$floor_p99"
awk -v a="$me_rps" -v b="$floor_rps" 'BEGIN { printf "server REST  /auth/me at %.0f%% of the floor\n", 100 * a / b }'
