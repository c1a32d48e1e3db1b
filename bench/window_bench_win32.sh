#!/usr/bin/env bash
# How the Win32 window behaves in time while a query waits, measured under
# Wine on a private Xvfb, in a private network namespace; run by hand:
#
#   bench/window_bench_win32.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build/windows-bench) receives a cross-build of the tests
# and benchmarks; the executable comes from scripts/build-windows with the
# update host 127.0.0.1:8080 and the status echo on, as the end-to-end test
# builds it. RUNS (default 5) is the count of runs of each figure.
#
# 1. Close press to process exit against a server that never answers, in
#    the login (the bootstrap query waits) and in the check (the file groups
#    query waits): a click on the close button with real input, timed from
#    the moment xdotool has handed it to the display to the exit of the
#    process. Goal < 250 ms.
# 2. The longest gap between two repaints while a query waits, against the
#    window idle in its message loop (bench/repaint_gap_win32). Goal < 100 ms.
# 3. Start to window shown, and peak private bytes once the login is done
#    and the list shows (the reference update server answers), against a
#    bare Win32 window with one label and libcurl initialised from the same
#    static libraries (bench/bare_window_win32), both timed and weighed from
#    inside Windows (bench/window_start_win32), in interleaved runs: medians,
#    spread and the ratios. Goal at most 1.10x for each.
#
# WINDOW_BENCH_FIGURES (default "close repaints start") chooses the figures;
# WINDOW_BENCH_ECHO=1 shows what the programs of figure 3 write.
#
# Everything, the builds included, runs pinned to the CPUs in
# WINDOW_BENCH_CPUS (default 2-7). Wine's windows are unmanaged here (no window manager runs on the
# Xvfb): a managed window that is destroyed waits 2 s for a window manager to
# withdraw it, which would time Wine, not the updater. WINDOW_BENCH_MANAGED=1
# keeps Wine's default, to show that wait.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
root=$(dirname "$here")
LIB_TAG=window_bench_win32
# shellcheck source=../scripts/e2e-lib.sh
source "$root/scripts/e2e-lib.sh"
port=8080 # compiled into the executable; the namespace has nothing else on it
cpus=${WINDOW_BENCH_CPUS:-2-7}
figures=${WINDOW_BENCH_FIGURES:-close repaints start}
wants() { [[ " $figures " == *" $1 "* ]]; }

if [[ ${WINDOW_BENCH_IN_NAMESPACE:-} != 1 ]]; then
  # The builds, Xvfb, Wine and the servers inherit the pinning.
  taskset -cp "$cpus" $$ >/dev/null
  build=${1:-build/windows-bench}
  [[ $build == /* ]] || build=$PWD/$build
  runs=${2:-5}
  install_packages xvfb xauth xdotool wine wine64 iproute2 util-linux python3 cmake ninja-build \
    g++-mingw-w64-x86-64-posix googletest
  deps=$("$root/scripts/windows-deps" --dir)
  "$root/scripts/windows-deps"
  exe_dir=$build/exe
  BUILD_WINDOWS_JOBS=${BUILD_WINDOWS_JOBS:-4} "$root/scripts/build-windows" "$exe_dir" -DUPDATE_HOST=127.0.0.1:$port -DUPDATER_STATUS_ECHO=ON
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_GTEST_SOURCE_DIR=/usr/src/googletest \
    -DUPDATER_WINDOWS_DEPS="$deps" -DUPDATER_BUILD_BENCH=ON >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; die "the benchmark's build could not be configured"; }
  cmake --build "$build" -j 4 --target repaint_gap_win32 window_start_win32 bare_window_win32
  # The reference update server, for the start's login.
  cmake -S "$root" -B "$build-server" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DUPDATER_BUILD_UI=OFF -DUPDATER_BUILD_TESTS=OFF >"$build-server.configure.log" 2>&1 ||
    { cat "$build-server.configure.log"; die "the update server's build could not be configured"; }
  cmake --build "$build-server" -j 4 --target update_server
  private_netns_runner || die "needs a private network namespace (root, or unprivileged user namespaces)"
  WINDOW_BENCH_IN_NAMESPACE=1 exec "${NETNS_RUN[@]}" "$0" "$build" "$runs" "$exe_dir/brindlow_update.exe"
fi

# ------------------------------------------- inside the private namespace --
build=$1 runs=$2 updater=$3
enable_cleanup
work=$(mktemp -d "${TMPDIR:-/tmp}/window-bench-win32.XXXXXX")
track_folder "$work"
stop_wine() { wineserver -k 2>/dev/null || true; }
# lib_cleanup exits with the status it finds in $?: hand it the script's own,
# or a failure would end with the status of the last clean-up step.
on_exit() {
  local status=$?
  stop_wine
  set +e
  (exit "$status")
  lib_cleanup
}
trap on_exit EXIT

xvfb_start "$work" 800x480x24
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX" "$work/game"
wineserver -p
say "making a fresh Wine prefix"
wineboot -i >"$work/wineboot.log" 2>&1 || die "wineboot could not make the prefix"
if [[ ${WINDOW_BENCH_MANAGED:-} != 1 ]]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 ||
    die "could not make Wine's windows unmanaged"
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
status_lines() { tr -d '\r' <"$work/run.out" | grep -c '^status: ' || true; }

# close_timing MODE: prints the milliseconds from the close press to the exit.
close_timing() {
  local mode=$1
  : >"$work/requests"
  python3 "$here/stall_server.py" "$port" "$mode" "$work/requests" >"$work/stall.out" &
  local server=$!
  track_process "$server"
  wait_for_line "$work/stall.out" '^ready' "stalling server"
  (cd "$work/game" && exec wine "$updater") >"$work/run.out" 2>"$work/run.err" &
  local updater_pid=$!
  track_process "$updater_pid"
  watch_process "$updater_pid" "the updater" "$work/run.err"
  wait_for_window '^Brindlow Update$'
  if [[ $mode == connect ]]; then
    established() { ss -Htn state established "( dport = :$port )" | grep -q .; }
    wait_until "connection of the bootstrap query" established
  else
    game_list_shown() { (($(status_lines) >= 3)); }
    wait_until "game list" game_list_shown
    client_click 104 48  # the first game
    client_click 264 252 # OK
    check_waits() { grep -q 'get_necessary_files' "$work/requests"; }
    wait_until "file groups query" check_waits
  fi
  sleep 0.2 # well inside the wait
  unwatch_process "$updater_pid"
  local pressed ended status=0
  # From elsewhere: a move to where the pointer already is (the close button
  # of the run before) would wait for a motion that never comes.
  xdotool mousemove 0 0
  client_click 544 268 # the close button
  pressed=$(now_ms)
  wait "$updater_pid" || status=$?
  ended=$(now_ms)
  untrack_process "$updater_pid"
  stop_process "$server"
  untrack_process "$server"
  ((status == 0)) || die "the updater exited with status $status"
  [[ ! -s $work/run.err ]] || die "the updater wrote errors: $(cat "$work/run.err")"
  echo $((ended - pressed))
}

for mode in connect check; do
  wants close || break
  : >"$work/close"
  for ((run = 0; run < runs; run++)); do
    close_timing "$mode" >>"$work/close"
  done
  what=$([[ $mode == connect ]] && echo "in the login" || echo "in the check")
  printf 'close     press to exit %-12s median %4d ms, longest %4d ms  (%d runs, goal < 250 ms)\n' \
    "$what" "$(median <"$work/close")" "$(sort -n "$work/close" | tail -n 1)" "$runs"
done

if wants repaints; then
  wine "$build/bench/repaint_gap_win32.exe" --runs="$runs" </dev/null 2>/dev/null |
    tr -d '\r' | sed 's/^/repaints  /'
fi

wants start || exit 0
mkdir -p "$work/certs"
make_test_certs "$work/certs"
start_update_server "$build-server/tools/update_server/update_server" \
  "$root/tools/update_server/demo_catalog" "$work/certs" "$work" "$port"
SSL_CERT_FILE=$(winepath -w "$work/certs/ca.pem" 2>/dev/null) || die "winepath failed"
export SSL_CERT_FILE
clock=$build/bench/window_start_win32.exe
# start_figures NAME LINES PROGRAM...: one start, its figures appended to
# $work/NAME (milliseconds, KiB). LINES: the lines the program writes by the
# moment that is weighed (the updater's status echo: the list shows).
start_figures() {
  local name=$1 lines=$2
  shift 2
  local line program
  program=$(winepath -w "$1" 2>/dev/null) || die "winepath failed for $1"
  shift
  line=$(cd "$work/game" && wine "$clock" --until-lines="$lines" --echo="${WINDOW_BENCH_ECHO:-0}" \
    -- "$program" "$@" </dev/null |
    tr -d '\r') ||
    die "the start of $name could not be measured"
  [[ $line =~ shown_ms=([0-9.]+)\ private_kib=[0-9]+\ peak_private_kib=([0-9]+) ]] ||
    die "unexpected figures of $name: $line"
  echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}" >>"$work/$name"
}
stats() { # FILE COLUMN: median, lowest, highest
  local values
  values=$(cut -d' ' -f"$2" "$1")
  echo "$(median <<<"$values") $(sort -n <<<"$values" | head -n 1) $(sort -n <<<"$values" | tail -n 1)"
}
: >"$work/bare"
: >"$work/updater"
# The updater's status lines up to the list: the empty one it starts with,
# accessing the network, choosing a game.
list_lines=${WINDOW_BENCH_LIST_LINES:-3}
# One run of each unmeasured first, so that both meet a warm prefix; then
# interleaved, the order swapped every run.
start_figures warm 1 "$build/bench/bare_window_win32.exe"
start_figures warm "$list_lines" "$updater"
for ((run = 0; run < runs; run++)); do
  if ((run % 2 == 0)); then
    start_figures bare 1 "$build/bench/bare_window_win32.exe"
    start_figures updater "$list_lines" "$updater"
  else
    start_figures updater "$list_lines" "$updater"
    start_figures bare 1 "$build/bench/bare_window_win32.exe"
  fi
done
read -r bare_ms bare_ms_low bare_ms_high < <(stats "$work/bare" 1)
read -r updater_ms updater_ms_low updater_ms_high < <(stats "$work/updater" 1)
read -r bare_kib bare_kib_low bare_kib_high < <(stats "$work/bare" 2)
read -r updater_kib updater_kib_low updater_kib_high < <(stats "$work/updater" 2)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf 'start     to window shown: updater median %6.1f ms (%s-%s), bare window %6.1f ms (%s-%s): %sx  (%d runs each, goal <= 1.10x)\n' \
  "$updater_ms" "$updater_ms_low" "$updater_ms_high" "$bare_ms" "$bare_ms_low" "$bare_ms_high" \
  "$(ratio "$updater_ms" "$bare_ms")" "$runs"
printf 'memory    peak private bytes, list shown: updater median %s KiB (%s-%s), bare window %s KiB (%s-%s): %sx  (goal <= 1.10x)\n' \
  "$updater_kib" "$updater_kib_low" "$updater_kib_high" "$bare_kib" "$bare_kib_low" "$bare_kib_high" \
  "$(ratio "$updater_kib" "$bare_kib")"
