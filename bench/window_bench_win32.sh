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
# shellcheck source=../scripts/lib.sh
source "$root/scripts/lib.sh"
port=8080 # compiled into the executable; the namespace has nothing else on it
cpus=${WINDOW_BENCH_CPUS:-2-7}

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
  cmake --build "$build" -j 4 --target repaint_gap_win32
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
  : >"$work/close"
  for ((run = 0; run < runs; run++)); do
    close_timing "$mode" >>"$work/close"
  done
  what=$([[ $mode == connect ]] && echo "in the login" || echo "in the check")
  printf 'close     press to exit %-12s median %4d ms, longest %4d ms  (%d runs, goal < 250 ms)\n' \
    "$what" "$(median <"$work/close")" "$(sort -n "$work/close" | tail -n 1)" "$runs"
done

wine "$build/bench/repaint_gap_win32.exe" --runs="$runs" </dev/null 2>/dev/null |
  tr -d '\r' | sed 's/^/repaints  /'
