#!/usr/bin/env bash
# How the real window behaves in time, measured on whole runs of the real
# executable under a private Xvfb, in a private network namespace:
#
#   bench/window_bench.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is a build with -DUPDATER_BUILD_BENCH=ON and the tests on (it
# needs the loopback copy of the executable, tests/e2e/brindlow_update_e2e,
# the reference update server and the programs of bench/). RUNS (default 15)
# is the count of starts of each program for the start-up figures.
#
# 1. Start-up: process start to the main window mapped, and peak memory,
#    against a bare Qt window with one label and libcurl (bench/bare_window),
#    runs interleaved; the updater's memory is taken after the login, with
#    the game list shown. Medians and their ratios.
# 2. Close press to process exit against a server that never answers, in the
#    login (the bootstrap query waits) and in the check (the file groups
#    query waits).
# 3. The longest gap between two repaints while a query waits
#    (bench/repaint_gap_bench, on the same display).
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
fi
build=$(realpath "$1")
runs=${2:-15}
[[ -z ${WINDOW_BENCH_TRACE:-} ]] || set -x  # WINDOW_BENCH_TRACE=1: show each command
here=$(dirname "$(realpath "$0")")
source_dir=$(dirname "$here")
updater=$build/tests/e2e/brindlow_update_e2e
port=8080  # compiled into that copy; the namespace has nothing else on it

for program in "$updater" "$build/bench/bare_window" "$build/bench/window_clock" \
  "$build/bench/repaint_gap_bench" "$build/tools/update_server/update_server"; do
  [[ -x $program ]] || { echo "window_bench: $program is missing; build $build first" >&2; exit 2; }
done

if [[ ${WINDOW_BENCH_IN_NAMESPACE:-} != 1 ]]; then
  if ((EUID == 0)) && unshare --net true 2>/dev/null; then
    namespace=(unshare --net)
  elif unshare --map-root-user --net true 2>/dev/null; then
    namespace=(unshare --map-root-user --net)
  else
    echo "window_bench: needs a private network namespace (root, or unprivileged user namespaces)" >&2
    exit 77
  fi
  WINDOW_BENCH_IN_NAMESPACE=1 exec "${namespace[@]}" -- "$0" "$@"
fi

# ------------------------------------------- inside the private namespace --
say() { printf 'window_bench: %s\n' "$*" >&2; }
ip link set lo up

work=$(mktemp -d "${TMPDIR:-/tmp}/window-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# wait_until SECONDS WHAT COMMAND...: polls COMMAND every 10 ms.
wait_until() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || { say "FAILED: no $what within $limit s"; exit 1; }
    sleep 0.01
  done
}

Xvfb -displayfd 3 -screen 0 640x360x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_until 10 "Xvfb display" grep -q '^[0-9]' "$work/display"
export DISPLAY=:$(head -n 1 "$work/display") QT_QPA_PLATFORM=xcb
mkdir -p "$work/game" "$work/runtime" "$work/certs"
chmod 0700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime

(
  cd "$work/certs"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj "/CN=window bench CA" -keyout ca.key -out ca.pem
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
    -keyout server.key -out server.csr
  printf '%s\n' 'subjectAltName=DNS:localhost,IP:127.0.0.1' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
    -extfile server.ext -out server.pem
  # The updater trusts what a player's system trusts, and the bench's CA
  # beside it: the system's roots in a folder as OpenSSL looks them up, so
  # that a handshake costs what it costs a player.
  system_roots=$(openssl version -d | sed -n 's/^OPENSSLDIR: "\(.*\)"$/\1/p')/certs
  mkdir roots
  ln -s "$system_roots"/*.pem roots/
  cp ca.pem roots/window-bench-ca.pem
  openssl rehash roots
) >"$work/openssl.log" 2>&1
unset SSL_CERT_FILE
export SSL_CERT_DIR=$work/certs/roots

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }

# WINDOW_BENCH_PARTS picks the parts to run (default: all three).
parts=" ${WINDOW_BENCH_PARTS:-startup close repaint} "
wants() { [[ $parts == *" $1 "* ]]; }

# ---------------------------------------------------------- 1. start-up --
if wants startup; then
"$build/tools/update_server/update_server" --catalog "$source_dir/tools/update_server/demo_catalog" \
  --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
  --bootstrap-port "$port" --base-port 0 >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
wait_until 10 "update server" grep -q '^base ' "$work/server.out"

# The bare window shows the updater's first status text, as the updater
# itself writes it with its status echo.
first_status=$(cd "$work/game" && timeout 3 "$updater" 2>/dev/null | sed -n '2{s/^status: //p;q}' || true)
[[ -n $first_status ]] || { say "FAILED: the updater showed no status"; exit 1; }

: >"$work/bare" && : >"$work/updater"
for ((run = 0; run < runs; run++)); do
  "$build/bench/window_clock" -- "$build/bench/bare_window" "$first_status" >>"$work/bare"
  # Three status lines: emptied, accessing, then the game list's.
  (cd "$work/game" && "$build/bench/window_clock" --until-lines 3 -- "$updater") >>"$work/updater"
done
grep -q ' 200$' <(grep 'get_select_games.php' "$work/server.log") ||
  { say "FAILED: the updater never got the game list"; exit 1; }

bare_ms=$(field mapped_ms <"$work/bare" | median)
updater_ms=$(field mapped_ms <"$work/updater" | median)
bare_kib=$(field peak_kib <"$work/bare" | median)
updater_kib=$(field peak_kib <"$work/updater" | median)
printf 'start-up  bare window with libcurl %7.1f ms   updater %7.1f ms   ratio %.2fx  (median of %d, interleaved)\n' \
  "$bare_ms" "$updater_ms" "$(echo "$updater_ms / $bare_ms" | bc -l)" "$runs"
printf 'memory    bare window with libcurl %7.1f MiB  updater %7.1f MiB  ratio %.2fx  (peak, updater after the login)\n' \
  "$(echo "$bare_kib / 1024" | bc -l)" "$(echo "$updater_kib / 1024" | bc -l)" \
  "$(echo "$updater_kib / $bare_kib" | bc -l)"
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true
unset 'pids[-1]'
fi

# ------------------------------------------- 2. close press to exit -------
window_id() { xdotool search --onlyvisible --name '^Brindlow Update$' 2>/dev/null | head -n 1; }
window_shown() { [[ -n $(window_id) ]]; }
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }

# close_timing MODE: prints the milliseconds from the close press to the exit.
close_timing() {
  local mode=$1
  : >"$work/requests"
  python3 "$here/stall_server.py" "$port" "$mode" "$work/requests" >"$work/stall.out" &
  local server=$!
  wait_until 10 "stalling server" grep -q ready "$work/stall.out"
  (set +x && cd "$work/game" && exec "$updater") >"$work/run.out" 2>"$work/run.err" &
  local updater_pid=$!
  wait_until 10 "window" window_shown
  local window
  window=$(window_id)
  if [[ $mode == connect ]]; then
    established() { ss -Htn state established "( dport = :$port )" | grep -q .; }
    wait_until 10 "connection of the bootstrap query" established
  else
    game_list_shown() { (($(grep -c '^status: ' "$work/run.out") >= 3)); }
    wait_until 10 "game list" game_list_shown
    xdotool mousemove --window "$window" 104 48 click 1 mousemove --window "$window" 264 252 click 1
    check_waits() { grep -q 'get_necessary_files' "$work/requests"; }
    wait_until 10 "file groups query" check_waits
  fi
  sleep 0.2  # well inside the wait
  # The press counts from the moment xdotool has handed the move and the
  # click to the display; the clock is the shell's own, so no process start
  # is timed. (No --sync: a move to where the pointer already is, as after
  # the previous run, waits for a motion that never comes.)
  local pressed ended status=0
  xdotool mousemove --window "$window" 544 268 click 1
  pressed=$(now_ms)
  wait "$updater_pid" || status=$?
  ended=$(now_ms)
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  ((status == 0)) || { say "FAILED: the updater exited with status $status"; exit 1; }
  [[ ! -s $work/run.err ]] || { say "FAILED: the updater wrote errors: $(cat "$work/run.err")"; exit 1; }
  echo $((ended - pressed))
}

for mode in connect check; do
  wants close || break
  : >"$work/close"
  for ((run = 0; run < 5; run++)); do close_timing "$mode" >>"$work/close"; done
  what=$([[ $mode == connect ]] && echo "in the login" || echo "in the check")
  printf 'close     press to exit %-12s median %4d ms, longest %4d ms  (5 runs, goal < 250 ms)\n' \
    "$what" "$(median <"$work/close")" "$(sort -n "$work/close" | tail -n 1)"
done

# --------------------------------------------- 3. repaints while waiting --
if wants repaint; then
  "$build/bench/repaint_gap_bench" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' |
    grep -E '^(BM_|ratio)' | sed 's/^/repaints  /'
fi
