#!/usr/bin/env bash
# REST benchmarks of vantiro-server with wrk, on loopback:
#  - GET /api/auth/me (token lookup + account read) next to GET /api/health (answers {} only:
#    the HTTP framework's floor), 16 keep-alive connections, BENCH_DURATION (10 s) each, split
#    into five interleaved rounds of whole seconds;
#  - the p99 latency of GET /api/health while 20 sign-ins are checked at once (argon2id on the
#    worker threads), next to its idle p99.
set -euo pipefail
# Numbers are read and printed with a decimal point whatever the user's locale.
export LC_ALL=C
server_bin=$1
duration=${BENCH_DURATION:-10s}
data=$(mktemp -d)
port=$(( 20000 + RANDOM % 20000 ))
"$server_bin" --listen "127.0.0.1:$port" --data-dir "$data" --registrations-per-hour 0 >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

# Registers an account over a raw socket and prints its token.
register() {
    local body="{\"name\":\"Bench\",\"email\":\"$1\",\"phone\":\"\",\"password\":\"bench-pass\"}"
    exec 3<>/dev/tcp/127.0.0.1/$port
    printf 'POST /api/auth/register HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' "${#body}" "$body" >&3
    # The answer ends without a newline and the server may keep the connection: read what arrives.
    local answer="" ch
    while IFS= read -r -t 5 -N 1 ch <&3; do
        answer+=$ch
        [[ $answer == *'"token":"'*'"'* ]] && break
    done
    exec 3>&-
    sed -n 's/.*"token":"\([^"]*\)".*/\1/p' <<<"$answer"
}
token=$(register bench@vantiro.test)
[ -n "$token" ] || { echo "bench: could not register" >&2; exit 1; }
for i in $(seq 0 19); do register "signin$i@vantiro.test" >/dev/null; done

measure() {  # connections path [header] -> "requests/s p99"
    local out
    out=$(wrk -t"$(( $1 < 2 ? 1 : 2 ))" -c"$1" -d"$duration" --latency ${3:+-H "$3"} "http://127.0.0.1:$port$2")
    local rps p99
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    echo "$rps $p99"
}
# Interleaved rounds, each pair in turn in both orders: this two-core VM has phases of seconds in
# which one processor is much slower, and back-to-back 10 s runs put one path in a slow phase and
# the other in a fast one (the ratio read 49 % to 101 % over three runs of the same build). The
# ratio is the median of the rounds' own ratios; the rates and p99s are the rounds' medians.
rounds=5
round_duration="$(( ${duration%s} / rounds < 1 ? 1 : ${duration%s} / rounds ))s"
# wrk prints latencies with their unit (us, ms, s).
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
to_us() { awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) print n; else if (v ~ /ms$/) print n * 1000; else print n * 1000000 }'; }
me_all=() floor_all=() ratios=() me_p99s=() floor_p99s=()
for round in $(seq "$rounds"); do
    for which in $(( round % 2 )) $(( 1 - round % 2 )); do
        if [ "$which" = 0 ]; then
            read -r rps p99 < <(duration=$round_duration measure 16 /api/auth/me "Authorization: Bearer $token")
            me_all+=("$rps"); me_p99s+=("$(to_us "$p99")")
        else
            read -r rps p99 < <(duration=$round_duration measure 16 /api/health)
            floor_all+=("$rps"); floor_p99s+=("$(to_us "$p99")")
        fi
    done
    ratios+=("$(awk -v a="${me_all[-1]}" -v b="${floor_all[-1]}" 'BEGIN { print a / b }')")
done
me_rps=$(printf '%s\n' "${me_all[@]}" | median)
floor_rps=$(printf '%s\n' "${floor_all[@]}" | median)
printf 'server REST  GET /api/auth/me : %10.2f req/s  p99 %.2fms\n' "$me_rps" \
    "$(printf '%s\n' "${me_p99s[@]}" | median | awk '{ print $1 / 1000 }')"
printf 'server REST  GET /api/health  : %10.2f req/s  p99 %.2fms   (framework floor)\n' "$floor_rps" \
    "$(printf '%s\n' "${floor_p99s[@]}" | median | awk '{ print $1 / 1000 }')"
printf 'server REST  /auth/me at %.0f%% of the floor (goal >= 70%%; median of %d interleaved rounds of %s, rounds %s)\n' \
    "$(printf '%s\n' "${ratios[@]}" | median | awk '{ print $1 * 100 }')" "$rounds" "$round_duration" \
    "$(printf '%s\n' "${ratios[@]}" | awk '{ printf "%s%.0f%%", (NR > 1 ? " " : ""), $1 * 100 }')"

# Sign-ins: 20 connections, each signing in one of 20 accounts over and over.
script=$(mktemp --suffix=.lua)
cat > "$script" <<'LUA'
local n = 0
request = function()
  n = n + 1
  local body = string.format('{"email":"signin%d@vantiro.test","password":"bench-pass"}', n % 20)
  return wrk.format("POST", "/api/auth/login", {["Content-Type"] = "application/json"}, body)
end
LUA
read -r _ idle_p99 < <(measure 1 /api/health)
# The machine's own floor under the same load: two busy processes at the workers' priority.
burners=()
for _ in 1 2; do nice -n 10 sh -c 'while :; do :; done' & burners+=($!); done
read -r _ floor_busy_p99 < <(measure 1 /api/health)
kill "${burners[@]}"; wait "${burners[@]}" 2>/dev/null || true
wrk -t1 -c20 -d"$(( ${duration%s} + 2 ))s" -s "$script" "http://127.0.0.1:$port/api/auth/login" > "$script.out" &
signins=$!
sleep 1
read -r _ busy_p99 < <(measure 1 /api/health)
wait $signins
signin_rps=$(awk '/Requests\/sec/ {print $2}' "$script.out")
rm -f "$script" "$script.out"
printf 'server REST  GET /api/health p99 idle %s; during 20 concurrent sign-ins %s [%s sign-ins/s]\n' \
    "$idle_p99" "$busy_p99" "$signin_rps"
printf 'server REST  GET /api/health p99 with two busy nice-10 processes (the machine'"'"'s floor): %s\n' \
    "$floor_busy_p99"
awk -v busy="$(to_us "$busy_p99")" -v idle="$(to_us "$idle_p99")" -v floor="$(to_us "$floor_busy_p99")" \
    'BEGIN { printf "server REST  /api/health p99 during sign-ins: %.1fx its idle p99 (goal <= 2x), %.1fx the busy machine'"'"'s floor\n", busy / idle, busy / floor }'

