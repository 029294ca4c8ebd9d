#!/usr/bin/env bash
# Server benchmark: the Reader's loopback server (through `keepsake-tool serve`) against nginx
# with the stock directives serving the same files, both loaded by wrk in one run,
# alternating. Prints ours/nginx for
#   (a) throughput of 1 MiB ranges at random offsets of a 512 MiB file, 8 connections;
#   (b) throughput of a 16 KiB file over keep-alive, 64 connections;
#   (c) time to first byte of a 206 answer: a 1-byte range on one connection, median latency.
# For (a) and (b) higher is better (goal: at least 1.0); for (c) lower is better (goal: at most
# 1.0).
#   bench/server.sh [SECONDS [ROUNDS]]     (default 3 seconds per load, 7 rounds)
# QUORVANE_BENCH_BUILD names another build directory than build/normal. Every server listens
# on 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-3}"
rounds="${2:-7}"
[[ "$seconds" =~ ^[1-9][0-9]*$ && "$rounds" =~ ^[1-9][0-9]*$ ]] ||
  { echo "usage: $0 [SECONDS [ROUNDS]]" >&2; exit 2; }
build="${QUORVANE_BENCH_BUILD:-build/normal}"

scripts/install-deps.sh bench
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target keepsake-tool >/dev/null
tool="$build/tools/keepsake-tool"

mkdir -p build
work="$(mktemp -d "$PWD/build/bench-server-XXXXXX")"
ours_pid="" nginx_pid=""
stop_servers() {
  exec 3>&- 2>/dev/null || true
  [ -n "$ours_pid" ] && { kill "$ours_pid" 2>/dev/null || true; wait "$ours_pid" 2>/dev/null || true; }
  [ -n "$nginx_pid" ] && { kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; }
  ours_pid="" nginx_pid=""
}
trap 'stop_servers; rm -rf "$work"' EXIT

# The keepsake: a 512 MiB video and a 16 KiB file, random bytes, read once into the page
# cache so that both servers are measured from memory.
big_size=$((512 * 1024 * 1024))
mkdir -p "$work/keepsake/content" "$work/nginx"
head -c "$big_size" /dev/urandom >"$work/keepsake/content/video.mp4"
head -c 16384 /dev/urandom >"$work/keepsake/content/small.bin"
printf '{"version":1,"title":"bench","documents":["video.mp4","small.bin"]}' \
  >"$work/keepsake/package.json"
cat "$work/keepsake/content/"* >/dev/null

# Ours: stdin stays open on a FIFO until the end; its first line is the viewer's address.
mkfifo "$work/stdin"
exec 3<>"$work/stdin"
# Only this shell holds the FIFO's writing end (fd 3), so that closing it ends the server.
"$tool" serve "$work/keepsake" video.mp4 <"$work/stdin" >"$work/ours.out" 3>&- &
ours_pid=$!
for _ in $(seq 100); do [ -s "$work/ours.out" ] && break; sleep 0.1; done
ours_base="$(head -n 1 "$work/ours.out")"
ours_base="${ours_base%%__reader_view__*}"
[[ "$ours_base" == http://127.0.0.1:*/ ]] || { echo "keepsake-tool serve did not start" >&2; exit 1; }

# nginx on a free port of its own, with the config beside the keepsake.
nginx_base=""
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  sed -e "s|WORK|$work|g" -e "s|PORT|$port|g" -e "s|^USER$|$user_line|" \
    bench/server/nginx.conf.in >"$work/nginx/nginx.conf"
  /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>>"$work/nginx/start.log" 3>&- &
  nginx_pid=$!
  for _ in $(seq 50); do
    if (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then nginx_base="http://127.0.0.1:$port/t/"; break; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$nginx_base" ] && break
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
done
[ -n "$nginx_base" ] || { echo "nginx did not start:" >&2; cat "$work/nginx/start.log" >&2; exit 1; }
nginx_worker="$(pgrep -P "$nginx_pid" | head -n 1)"

# Both must answer a range request with 206 and the same bytes before they are compared.
status_of() {
  local base="$1" hostport="${1#http://}"
  hostport="${hostport%%/*}"
  exec 5<>"/dev/tcp/${hostport%:*}/${hostport#*:}"
  printf 'GET /%s HTTP/1.1\r\nHost: %s\r\nRange: bytes=1000-1999\r\nConnection: close\r\n\r\n' \
    "${base#http://*/}video.mp4" "$hostport" >&5
  head -n 1 <&5 | tr -d '\r'
  exec 5>&-
}
for base in "$ours_base" "$nginx_base"; do
  line="$(status_of "$base")"
  [[ "$line" == "HTTP/1.1 206 "* ]] || { echo "$base answered a range with: $line" >&2; exit 1; }
done

# CPU time a process has used, in clock ticks, all its threads together.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Runs wrk against the server whose process is $2; prints requests per second (or with
# "latency", the median latency in microseconds) and the server's CPU time per request in
# microseconds, which a busy machine disturbs less than the throughput.
load() {
  local what="$1" pid="$2" url="$3" output options=() script_arguments=() before after
  shift 3
  # wrk takes the URL after its options and before the script's arguments.
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  script_arguments=("$@")
  before="$(cpu_ticks "$pid")"
  output="$(wrk -t1 -d"${seconds}s" --latency "${options[@]}" "$url" "${script_arguments[@]}")"
  after="$(cpu_ticks "$pid")"
  if grep -q "Non-2xx" <<<"$output" || grep -q "Socket errors" <<<"$output"; then
    echo "wrk saw failures against $url:" >&2
    echo "$output" >&2
    exit 1
  fi
  awk -v what="$what" -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    $1 == "50%" { v = $2; u = v; gsub(/[0-9.]/, "", u); sub(/[a-z]+$/, "", v);
                  latency = v * (u == "s" ? 1e6 : u == "ms" ? 1e3 : 1) }
    $1 == "Requests/sec:" { rate = $2 }
    $2 == "requests" && $3 == "in" { requests = $1 }
    END { printf "%s %.1f\n", what == "latency" ? latency : rate, ticks * 1e6 / hz / requests }
  ' <<<"$output"
}

ranges() { load rate "$1" "${2}video.mp4" -c8 -s bench/server/random_range.lua -- "$big_size" 1048576; }
small() { load rate "$1" "${2}small.bin" -c64; }
first_byte() { load latency "$1" "${2}video.mp4" -c1 -s bench/server/random_range.lua -- "$big_size" 1; }

# The median of column $1 of the input.
median() {
  awk -v c="$1" '{ print $c }' | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "Loading each server for ${seconds} s per measurement, ${rounds} rounds, alternating..."
for round in $(seq "$rounds"); do
  for test in ranges small first_byte; do
    # Who goes first alternates from round to round.
    if [ $((round % 2)) -eq 1 ]; then order="ours nginx"; else order="nginx ours"; fi
    for who in $order; do
      if [ "$who" = ours ]; then
        "$test" "$ours_pid" "$ours_base" >>"$work/$test.$who"
      else
        "$test" "$nginx_worker" "$nginx_base" >>"$work/$test.$who"
      fi
    done
  done
done

# The median over the rounds of ours/nginx in column $2 of the results of test $1: each
# round's pair ran back to back, so the machine's other load disturbs a pair's ratio less
# than it disturbs the separate medians.
ratio() {
  paste "$work/$1.ours" "$work/$1.nginx" |
    awk -v c="$2" '{ n = NF / 2; printf "%.3f\n", $c / $(c + n) }' | median 1 |
    awk '{ printf "%.2f", $1 }'
}
# Prints a test's figures; $4 is "higher" or "lower", the better direction of the ratio,
# whose goal is 1.0.
report() {
  local test="$1" label="$2" unit="$3" better="$4" ratio met
  ratio="$(ratio "$test" 1)"
  met="$(awk -v r="$ratio" -v b="$better" 'BEGIN { print ((b == "higher" ? r >= 1 : r <= 1) ? "met" : "not met") }')"
  printf '%s\n' "$label"
  printf '    %-6s ours %9.1f  nginx %9.1f  ours/nginx %s (goal %s 1.0: %s)   (rounds: ours %s; nginx %s)\n' \
    "$unit" "$(median 1 <"$work/$test.ours")" "$(median 1 <"$work/$test.nginx")" \
    "$ratio" "$([ "$better" = higher ] && echo ">=" || echo "<=")" "$met" \
    "$(awk '{ print $1 }' "$work/$test.ours" | paste -sd' ')" \
    "$(awk '{ print $1 }' "$work/$test.nginx" | paste -sd' ')"
  printf '    CPU us per request: ours %.1f  nginx %.1f  ours/nginx %s\n' \
    "$(median 2 <"$work/$test.ours")" "$(median 2 <"$work/$test.nginx")" "$(ratio "$test" 2)"
}
echo "Medians of ${rounds} rounds (ours/nginx: the median of the rounds' ratios):"
report ranges "(a) 1 MiB ranges at random offsets of a 512 MiB file, 8 connections" "req/s" higher
report small "(b) a 16 KiB file, keep-alive, 64 connections" "req/s" higher
report first_byte "(c) time to first byte of a 206 answer (1-byte ranges, 1 connection)" "us" lower
echo "Machine load before timing: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"

exec 3>&-
wait "$ours_pid" || { echo "keepsake-tool serve did not exit cleanly" >&2; exit 1; }
ours_pid=""
