#!/usr/bin/env bash
# The command port's HTTP rate next to a minimal server's: both are loaded in the same run by wrk
# (2 threads, 8 connections) with POST /command {"cmd":"system.ping"} and the token, in alternated
# rounds (ROUNDS, default 4, of 5 s each per server), so that a swing in the machine's load falls on
# both alike. Each round's rates, ratio and 99th-percentile latencies are printed, then the rates
# over all rounds, the worst p99 of each and the median of the rounds' ratios. WARMUP (seconds,
# default 0) loads the server that long before the first round, so that the rounds measure the
# program at rest rather than beside its start-up work (which runs on the same workers for the
# first seconds after the port opens and is most of the 99th percentile then).
#
#   bench/command-port.sh [orvex-desktop]    the desktop program (default build-bench/bin/orvex-desktop)
#   bench/command-port.sh --fake [bin dir]   the real server over a fake core (command-port-fake)
#
# The server under test runs with HOME in a temporary folder, VAVOVEZ_ER_PORT=0 and a token of
# this script's; its port is read from the command-api.json it publishes there. The baseline is
# command-port-baseline from the same folder of programs. Build them with
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEX_TESTS=OFF -DORVEX_BENCH=ON
set -euo pipefail

cd "$(dirname "$0")/.."
if [ "${1:-}" = "--fake" ]; then
  bin_dir=${2:-build-bench/bin}
  server=("$bin_dir/command-port-fake")
else
  server=("${1:-build-bench/bin/orvex-desktop}")
  bin_dir=$(dirname "${server[0]}")
fi
baseline="$bin_dir/command-port-baseline"
for program in "${server[0]}" "$baseline"; do
  [ -x "$program" ] || { echo "command-port.sh: $program is not built" >&2; exit 2; }
done
command -v wrk >/dev/null || { echo "command-port.sh: wrk is missing (scripts/install-deps)" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

token="bench-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
mkdir -p "$work/home"
HOME="$work/home" VAVOVEZ_ER_PORT=0 VAVOVEZ_ER_TOKEN="$token" "${server[@]}" >"$work/server.log" 2>&1 &
pids+=($!)
endpoint="$work/home/.orvex-desktop/command-api.json"
for _ in $(seq 300); do
  [ -s "$endpoint" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "command-port.sh: the server ended:" >&2; cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$endpoint" ] || { echo "command-port.sh: no $endpoint after 30 s" >&2; exit 1; }
port=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$endpoint")

"$baseline" 0 >"$work/baseline.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/baseline.log" && break
  sleep 0.1
done
baseline_port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$work/baseline.log")
[ -n "$baseline_port" ] || { echo "command-port.sh: the baseline did not start" >&2; exit 1; }

cat >"$work/ping.lua" <<EOF
wrk.method = "POST"
wrk.body = '{"cmd":"system.ping"}'
wrk.headers["Authorization"] = "Bearer $token"
wrk.headers["Content-Type"] = "application/json"
EOF

# Checks one answer first, so that a server that does not serve the ping is not measured.
check() {
  local body='{"cmd":"system.ping"}' answer
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  printf 'POST /command HTTP/1.1\r\nAuthorization: Bearer %s\r\nContent-Length: %d\r\n\r\n%s' \
    "$token" "${#body}" "$body" >&3
  answer=$(cat <&3)
  exec 3<&-
  case "$answer" in
    *$'\r\n\r\n{"ok":true,"result":{"pong":true}}') ;;
    *) echo "command-port.sh: port $1 answered: $answer" >&2; exit 1 ;;
  esac
}
load() {
  wrk -t2 -c8 -d5s --latency -s "$work/ping.lua" "http://127.0.0.1:$1/command" >"$work/$2.wrk"
}
rate() { sed -n 's/^Requests\/sec: *\([0-9.]*\)/\1/p' "$work/$1.wrk"; }
p99() { sed -n 's/^ *99% *\([0-9.]*[a-z]*\)/\1/p' "$work/$1.wrk"; }
errors() { sed -n 's/^ *\(Socket errors:.*\|Non-2xx.*\)/\1/p' "$work/$1.wrk"; }
# A wrk latency ("812.00us", "1.94ms", "2.01s") in milliseconds.
millis() { awk -v t="$1" 'BEGIN { v = t + 0; if (t ~ /us$/) v /= 1000; else if (t ~ /[0-9]s$/) v *= 1000; printf "%.3f", v }'; }

check "$port"
check "$baseline_port"
if [ "${WARMUP:-0}" -gt 0 ]; then
  wrk -t2 -c8 -d"${WARMUP}s" -s "$work/ping.lua" "http://127.0.0.1:$port/command" >/dev/null
fi
rounds=${ROUNDS:-4}
ratios=()
server_sum=0 baseline_sum=0 server_p99=0 baseline_p99=0
for round in $(seq "$rounds"); do
  load "$port" server
  load "$baseline_port" baseline
  s=$(rate server) b=$(rate baseline)
  printf 'round %d  command port %10s requests/s  p99 %-8s  baseline %10s requests/s  p99 %-8s  ratio %.2f %s%s\n' \
    "$round" "$s" "$(p99 server)" "$b" "$(p99 baseline)" "$(awk -v a="$s" -v b="$b" 'BEGIN { print a / b }')" \
    "$(errors server)" "$(errors baseline)"
  ratios+=("$(awk -v a="$s" -v b="$b" 'BEGIN { printf "%.4f", a / b }')")
  server_sum=$(awk -v x="$server_sum" -v y="$s" 'BEGIN { print x + y }')
  baseline_sum=$(awk -v x="$baseline_sum" -v y="$b" 'BEGIN { print x + y }')
  server_p99=$(awk -v x="$server_p99" -v y="$(millis "$(p99 server)")" 'BEGIN { print (y > x ? y : x) }')
  baseline_p99=$(awk -v x="$baseline_p99" -v y="$(millis "$(p99 baseline)")" 'BEGIN { print (y > x ? y : x) }')
done

printf 'command port  %10.2f requests/s  worst p99 %.2fms\n' "$(awk -v x="$server_sum" -v n="$rounds" 'BEGIN { print x / n }')" "$server_p99"
printf 'baseline      %10.2f requests/s  worst p99 %.2fms\n' "$(awk -v x="$baseline_sum" -v n="$rounds" 'BEGIN { print x / n }')" "$baseline_p99"
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
printf 'ratio         %10.2f (command port / baseline, median of %d alternated rounds)\n' "$median" "$rounds"
