#!/usr/bin/env bash
# Load on the reference update server, side by side with nginx serving the
# same answers as static files on the same machine: wrk makes the updater's
# requests (bench/server_load.lua) against one server instance with its
# sessions in memory, one with its sessions in Redis, and nginx, in
# interleaved rounds, each program pinned to CPUs of its own. It prints the
# requests per second, the 50th and 99th percentile latency, the ratio to
# nginx and the CPU time each program spent per request (the median of the
# rounds; on a shared machine the rates move with the other load more than
# the CPU time does), then the server's resident memory with
# 100,000 live sessions in memory. Everything runs on 127.0.0.1, on ports
# chosen at run time. Not a test: the figures are for reading.
#
#   bench/server_load.sh [BUILD_DIR]      # default: build/bench-server, built here
#
# Settings (environment): DURATION (10s), CONNECTIONS (64), ROUNDS (3),
# MODES ("keep-alive updater"), SERVER_CPUS (0,1), REDIS_CPUS (2),
# CLIENT_CPUS (4-7), WRK_THREADS (4), SERVER_THREADS (unset: the server's
# default), TARGETS ("nginx memory redis stalled", plus "evhttp" and
# "compare" when they are there), MEMORY (on; off skips the 100,000
# sessions), ATTACKS (on; off skips bench/server_load_attacks.py), and
# COMPARE_SERVER: another build of the server (e.g. main's), measured with its
# sessions in memory in the same rounds as target "compare", so that a change
# is seen side by side with what it changes, under the same load;
# COMPARE_FLAGS its first options (default --trusted-proxy 127.0.0.1; empty
# for a build older than that flag), and NGINX_LOG: how nginx logs each
# request into its pipe, "each" (default: a write per request, nginx's own
# default), "buffered" (64 KiB, flushed every second, as the server gathers
# its lines) or "off".
# Target "stalled" is the server with its sessions in memory whose log goes
# to a reader that is stopped (SIGSTOP) for the whole run, as a journal that
# does not keep up. Target "evhttp" is bench/server_load_evhttp (built with
# -DUPDATER_BUILD_BENCH=ON; EVHTTP_SERVER names another): the same handlers
# and log on libevent's own HTTP server.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
rounds=${ROUNDS:-3}
modes=${MODES:-keep-alive updater}
server_cpus=${SERVER_CPUS:-0,1}
redis_cpus=${REDIS_CPUS:-2}
client_cpus=${CLIENT_CPUS:-4-7}
wrk_threads=${WRK_THREADS:-4}
server_threads=${SERVER_THREADS:-}
compare_server=${COMPARE_SERVER:-}
compare_flags=${COMPARE_FLAGS---trusted-proxy 127.0.0.1}
server_flags="--trusted-proxy 127.0.0.1"
memory=${MEMORY:-on}
attacks=${ATTACKS:-on}
nginx_log=${NGINX_LOG:-each}
build=${1:-build/bench-server}

need=()
command -v wrk > /dev/null || need+=(wrk)
command -v nginx > /dev/null || [[ -x /usr/sbin/nginx ]] || need+=(nginx-light)
command -v redis-server > /dev/null || need+=(redis-server)
if ((${#need[@]} > 0)); then
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${need[@]}"
fi
nginx=$(command -v nginx || echo /usr/sbin/nginx)

server=$build/tools/update_server/update_server
if [[ ! -x $server || $build == build/bench-server ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_BUILD_UI=OFF \
        -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCH=ON > /dev/null
  cmake --build "$build" --target update_server server_load_evhttp -j 4 > /dev/null
fi
evhttp_server=${EVHTTP_SERVER:-$build/bench/server_load_evhttp}

work=$(mktemp -d)
pids=()
cleanup() {
  # The stalled log's reader is stopped: it takes the signal only once continued.
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  [[ -z ${stalled_reader:-} ]] || kill -CONT "$stalled_reader" 2> /dev/null || true
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts the server (or the one SERVER names) with the given options; sets
# server_port and server_pid. LOG_TO names where its log goes instead.
# SERVER_FLAGS go first (the loopback balancer that wrk plays; empty for a
# build that knows no --trusted-proxy).
start_server() {
  local out=$work/server-$RANDOM.out threads=()
  [[ -z $server_threads ]] || threads=(--threads "$server_threads")
  # The log goes into a pipe, as it goes to the journal under systemd; into
  # /dev/null its writes would cost next to nothing.
  local flags
  read -r -a flags <<< "${SERVER_FLAGS-$server_flags}"
  if [[ -n ${LOG_TO:-} ]]; then
    taskset -c "$server_cpus" "${SERVER:-$server}" --catalog tools/update_server/demo_catalog \
      --plain-base --base-host 127.0.0.1 "${threads[@]}" "${flags[@]}" "$@" > "$out" \
      2> "$LOG_TO" &
  else
    taskset -c "$server_cpus" "${SERVER:-$server}" --catalog tools/update_server/demo_catalog \
      --plain-base --base-host 127.0.0.1 "${threads[@]}" "${flags[@]}" "$@" > "$out" \
      2> >(taskset -c "$server_cpus" cat > /dev/null) &
  fi
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do
    grep -q '^base ' "$out" && break
    sleep 0.1
  done
  server_port=$(sed -n 's|^base http://127.0.0.1:||p' "$out")
  [[ -n $server_port ]] || { echo "server_load: the server did not start" >&2; exit 1; }
}

redis_port=$(free_port)
taskset -c "$redis_cpus" redis-server --port "$redis_port" --bind 127.0.0.1 --save "" \
  --appendonly no --dir "$work" --logfile "" > /dev/null &
pids+=($!)
for _ in $(seq 100); do
  redis-cli -p "$redis_port" ping > /dev/null 2>&1 && break
  sleep 0.1
done

start_server
memory_port=$server_port
memory_pid=$server_pid
start_server --sessions "redis://127.0.0.1:$redis_port"
redis_server_port=$server_port
redis_server_pid=$server_pid
# The log's reader is stopped once the server has started.
mkfifo "$work/stalled.fifo"
cat "$work/stalled.fifo" > /dev/null &
stalled_reader=$!
pids+=("$stalled_reader")
LOG_TO=$work/stalled.fifo start_server
stalled_port=$server_port
stalled_pid=$server_pid
kill -STOP "$stalled_reader"
evhttp_port=
evhttp_pid=
if [[ -x $evhttp_server ]]; then
  SERVER=$evhttp_server start_server
  evhttp_port=$server_port
  evhttp_pid=$server_pid
fi
compare_port=
compare_pid=
if [[ -n $compare_server ]]; then
  SERVER=$compare_server SERVER_FLAGS=$compare_flags start_server
  compare_port=$server_port
  compare_pid=$server_pid
fi

# nginx serves the server's own answers, byte for byte, as static files.
mkdir -p "$work/nginx/root" "$work/nginx/temp"
base=http://127.0.0.1:$memory_port
curl -s "$base/get_sid.php?game=velmora&lang=ja" > "$work/nginx/root/get_sid.php"
sid=$(tail -c +4 "$work/nginx/root/get_sid.php")  # after the byte-order mark
curl -s "$base/get_select_games.php?sid=$sid" > "$work/nginx/root/get_select_games.php"
curl -s "$base/get_necessary_files.php?sid=$sid&game=velmora" \
  > "$work/nginx/root/get_necessary_files.php"
for answer in "$work"/nginx/root/*.php; do
  [[ $(tail -c +4 "$answer") != False ]] || { echo "server_load: no answer for $answer" >&2; exit 1; }
done
nginx_port=$(free_port)
case $nginx_log in
  each) nginx_access_log="access_log /dev/stderr updater;" ;;
  buffered) nginx_access_log="access_log /dev/stderr updater buffer=64k flush=1s;" ;;
  off) nginx_access_log="access_log off;" ;;
  *) echo "server_load: NGINX_LOG is each, buffered or off" >&2; exit 1 ;;
esac
cat > "$work/nginx/nginx.conf" << CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  # Each request logged, as the server logs it, into a pipe.
  log_format updater '\$time_iso8601 \$remote_addr \$request_method \$request_uri \$status';
  $nginx_access_log
  client_body_temp_path $work/nginx/temp;
  proxy_temp_path $work/nginx/temp;
  fastcgi_temp_path $work/nginx/temp;
  uwsgi_temp_path $work/nginx/temp;
  scgi_temp_path $work/nginx/temp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/root;
    location / { types { } default_type "text/plain; charset=UTF-8"; }
  }
}
CONF
# Run as root, nginx reads the files as an unprivileged user.
chmod a+rx "$work" "$work/nginx" "$work/nginx/root"
chmod a+r "$work"/nginx/root/*
taskset -c "$server_cpus" "$nginx" -c "$work/nginx/nginx.conf" -p "$work/nginx" \
  2> >(taskset -c "$server_cpus" cat > /dev/null) &
nginx_pid=$!
pids+=("$nginx_pid")
for _ in $(seq 100); do
  curl -s "http://127.0.0.1:$nginx_port/get_sid.php" > /dev/null && break
  sleep 0.1
done
for answer in "$work"/nginx/root/*.php; do
  curl -s "http://127.0.0.1:$nginx_port/${answer##*/}?sid=$sid" | cmp -s - "$answer" ||
    { echo "server_load: nginx does not serve ${answer##*/} as the server does" >&2; exit 1; }
done

# The CPU time, user and system, in clock ticks, of a process and its
# children (nginx's workers).
cpu_ticks() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
  done
  echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)

# One wrk run against the program PID listens on at PORT; prints
# "rps p50_ms p99_ms bad cpu_us_per_request".
measure() {
  local mode=$1 port=$2 pid=$3 before result
  before=$(cpu_ticks "$pid")
  result=$(BENCH_MODE=$mode taskset -c "$client_cpus" wrk -t "$wrk_threads" -c "$connections" \
             -d "$duration" -s bench/server_load.lua "http://127.0.0.1:$port/" |
             sed -n 's/^result //p')
  awk -v ticks=$(($(cpu_ticks "$pid") - before)) -v hz="$ticks_per_second" '
         { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
           n = v["requests"] + v["heads"]
           printf "%.0f %.2f %.2f %d %.1f\n", n / v["seconds"], v["p50"] / 1000,
                  v["p99"] / 1000, v["bad"], ticks / hz * 1e6 / n }' <<< "$result"
}

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

declare -A results
read -r -a targets <<< \
  "${TARGETS:-nginx memory redis stalled${evhttp_port:+ evhttp}${compare_server:+ compare}}"
declare -A ports=([nginx]=$nginx_port [memory]=$memory_port [redis]=$redis_server_port
                  [stalled]=$stalled_port [evhttp]=$evhttp_port [compare]=$compare_port)
declare -A target_pids=([nginx]=$nginx_pid [memory]=$memory_pid [redis]=$redis_server_pid
                        [stalled]=$stalled_pid [evhttp]=$evhttp_pid [compare]=$compare_pid)
for target in "${targets[@]}"; do
  [[ -n ${ports[$target]:-} ]] ||
    { echo "server_load: no target \"$target\" (COMPARE_SERVER unset?)" >&2; exit 1; }
done
for round in $(seq "$rounds"); do
  for mode in $modes; do
    for target in "${targets[@]}"; do
      results[$mode,$target]+="$(measure "$mode" "${ports[$target]}" "${target_pids[$target]}")"$'\n'
    done
  done
  echo "server_load: round $round of $rounds done" >&2
done

echo "update server against nginx: $connections connections, $duration per run, $rounds" \
  "interleaved rounds (medians); server and nginx on CPUs $server_cpus, Redis on" \
  "$redis_cpus, wrk on $client_cpus"
printf '%-11s %-16s %10s %9s %9s %8s %6s %11s\n' mode target "requests/s" "p50 ms" "p99 ms" \
  "ratio" "False" "CPU us/req"
for mode in $modes; do
  nginx_rps=$(printf '%s' "${results[$mode,nginx]:-}" | awk 'NF { print $1 }' | median)
  for target in "${targets[@]}"; do
    runs=${results[$mode,$target]}
    rps=$(printf '%s' "$runs" | awk 'NF { print $1 }' | median)
    p50=$(printf '%s' "$runs" | awk 'NF { print $2 }' | median)
    p99=$(printf '%s' "$runs" | awk 'NF { print $3 }' | median)
    bad=$(printf '%s' "$runs" | awk 'NF { s += $4 } END { print s }')
    cpu=$(printf '%s' "$runs" | awk 'NF { print $5 }' | median)
    label=$target
    [[ $target == nginx ]] || label="server, $target"
    [[ $target != compare ]] || label="compare, memory"
    [[ $target != stalled ]] || label="server, log stalled"
    [[ $target != evhttp ]] || label="evhttp probe"
    printf '%-11s %-16s %10s %9s %9s %8s %6s %11s\n' "$mode" "$label" "$rps" "$p50" "$p99" \
      "$(awk -v a="$rps" -v b="$nginx_rps" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" \
      "$bad" "$cpu"
  done
done
if [[ " $modes " == *" updater "* ]]; then
  echo "updater: HEAD and GET, a connection each; requests/s counts both, the latencies are the GETs'"
fi
echo "keep-alive: the GETs alone on kept-alive connections"

if [[ $attacks == on ]]; then
  # The server with TLS on its base, against what one client can send.
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2> /dev/null
  out=$work/attacked.out
  taskset -c "$server_cpus" "$server" --catalog tools/update_server/demo_catalog \
    --cert "$work/cert.pem" --key "$work/key.pem" > "$out" \
    2> >(taskset -c "$server_cpus" cat > /dev/null) &
  attacked_pid=$!
  pids+=("$attacked_pid")
  for _ in $(seq 100); do
    grep -q '^base ' "$out" && break
    sleep 0.1
  done
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  taskset -c "$client_cpus" python3 bench/server_load_attacks.py "$attacked_pid" \
    "$(sed -n 's|^bootstrap http://127.0.0.1:||p' "$out")" \
    "$(sed -n 's|^base https://localhost:||p' "$out")"
fi

[[ $memory == on ]] || exit 0

# Resident memory with 100,000 live sessions in memory.
start_server --max-sessions 100000
idle_kib=$(awk '/^VmRSS/ { print $2 }' "/proc/$server_pid/status")
issued=0
while ((issued < 100000)); do
  got=$(BENCH_MODE=sessions taskset -c "$client_cpus" wrk -t "$wrk_threads" -c "$connections" \
          -d 5s -s bench/server_load.lua "http://127.0.0.1:$server_port/" |
          sed -n 's/^result requests=\([0-9]*\).*/\1/p')
  issued=$((issued + got))
done
full_kib=$(awk '/^VmRSS/ { print $2 }' "/proc/$server_pid/status")
echo "resident memory: $((idle_kib / 1024)) MiB idle, $((full_kib / 1024)) MiB with 100000 live" \
  "sessions in memory ($issued logins made, the newest 100000 kept)"
