# What the scripts share. Sourced, never run:
#
#   source "$(dirname "$0")/lib.sh"      (or the path from the script's own folder)
#
# It only defines functions and a few variables; nothing runs and no trap is
# set until a script calls for it. Messages start with "$LIB_TAG: " (the
# script's name unless the script sets LIB_TAG). die, and so every helper
# that fails, ends the shell it runs in: call them from the script's own
# shell, not inside $(...) or <(...), where they would end only that.
#
#   say, die, show_log                  messages; die runs the script's on_failure
#   install_packages PACKAGE...         Debian packages, installed when missing
#   private_netns_runner                NETNS_RUN: a command prefix for a private
#                                       network namespace with loopback up
#   reexec_in_private_netns             the script again, inside such a namespace
#   track_process, track_folder,        stopped or removed when the script exits
#   enable_cleanup, stop_process
#   watch_process, wait_until,          polling with a time limit that names what
#   wait_for_line, wait_for_exit        it waited for
#   xvfb_start, xvfb_stop               an X display of the script's own
#   wait_for_window, window_click,      a window found by its name, driven with
#   client_click, window_keys,          real input events (xdotool)
#   screenshot_root
#
# The reference update server and the updater's status echo, for the demo
# and the end-to-end tests, are in scripts/e2e-lib.sh, which sources this.

LIB_TAG=${LIB_TAG:-$(basename "$0")}
# How long every wait gives up after, in seconds.
WAIT_SECONDS=${WAIT_SECONDS:-30}

# ------------------------------------------------------------- messages --

say() { printf '%s: %s\n' "$LIB_TAG" "$*"; }

# die MESSAGE: says what failed, runs the script's on_failure function when
# it has one (to show its logs, take a screenshot), and exits with status 1.
die() {
  printf '%s: FAILED: %s\n' "$LIB_TAG" "$*" >&2
  if declare -F on_failure >/dev/null; then on_failure || true; fi
  exit 1
}

# show_log TITLE FILE: the end of FILE on standard error, when it has anything.
show_log() {
  local title=$1 file=$2
  if [[ -s $file ]]; then
    printf '%s: --- %s ---\n' "$LIB_TAG" "$title" >&2
    tail -n 25 "$file" >&2
  fi
}

# ------------------------------------------------------------- packages --

# install_packages PACKAGE...: installs those of the Debian packages that are
# not installed yet, with apt-get, noninteractive, through sudo when not
# root. Asks apt nothing when every package is there.
install_packages() {
  local package missing=()
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} > 0)) || return 0
  local sudo=()
  if ((EUID != 0)); then sudo=(sudo); fi
  say "installing ${missing[*]}"
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
    install -y -q --no-install-recommends "${missing[@]}"
}

# ---------------------------------------------------- network namespace --

# private_netns_runner: sets NETNS_RUN to a command prefix that runs a
# program in a new network namespace holding only a loopback interface,
# which is up: "${NETNS_RUN[@]}" PROGRAM ARGS... Nothing sent there can leave
# the machine, and a fixed port there clashes with nothing. Root makes one
# directly; others need unprivileged user namespaces. Fails (status 1, with
# NETNS_RUN empty) where none can be made.
NETNS_RUN=()
private_netns_runner() {
  local unshare=()
  if ((EUID == 0)) && unshare --net true 2>/dev/null; then
    unshare=(unshare --net)
  elif unshare --map-root-user --net true 2>/dev/null; then
    unshare=(unshare --map-root-user --net)
  else
    NETNS_RUN=()
    return 1
  fi
  # The loopback interface of a new namespace starts down.
  NETNS_RUN=("${unshare[@]}" -- sh -c 'ip link set lo up && exec "$@"' sh)
}

# reexec_in_private_netns PORT SCRIPT ARG...: inside the namespace (the
# script's second run) returns at once; otherwise runs SCRIPT ARG... again in
# a private network namespace, so the fixed PORT clashes with nothing and no
# request can leave, and never returns. Where no namespace can be made, says
# why and exits 77, ctest's "skipped".
reexec_in_private_netns() {
  local port=$1
  shift
  [[ ${UPDATER_E2E_IN_NAMESPACE:-} != 1 ]] || return 0
  if ! private_netns_runner; then
    say "SKIPPED: no private network namespace can be made here (needs root, or unprivileged" \
      "user namespaces for 'unshare --map-root-user --net'), and port $port must not be shared"
    exit 77
  fi
  UPDATER_E2E_IN_NAMESPACE=1 exec "${NETNS_RUN[@]}" "$@"
}

# -------------------------------------------------------------- cleanup --

TRACKED_PIDS=()
TRACKED_FOLDERS=()

# stop_process PID: ends PID (SIGTERM) and reaps it; nothing when it has ended.
stop_process() {
  local pid=$1
  [[ -n $pid ]] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true # its exit status is of no interest now
}

# track_process PID / track_folder DIR: stopped / removed on the way out,
# once enable_cleanup has been called; the last tracked goes first.
track_process() { TRACKED_PIDS+=("$1"); }
track_folder() { TRACKED_FOLDERS+=("$1"); }

# untrack_process PID: PID has been reaped by the script; nothing to stop.
untrack_process() {
  local kept=() pid
  for pid in "${TRACKED_PIDS[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
  TRACKED_PIDS=("${kept[@]}")
  unwatch_process "$1"
}

lib_cleanup() {
  local status=$? i
  trap - EXIT
  for ((i = ${#TRACKED_PIDS[@]} - 1; i >= 0; i--)); do stop_process "${TRACKED_PIDS[i]}"; done
  for ((i = ${#TRACKED_FOLDERS[@]} - 1; i >= 0; i--)); do rm -rf "${TRACKED_FOLDERS[i]}"; done
  exit "$status"
}

# enable_cleanup: on any exit, also by Ctrl-C or SIGTERM, stops the tracked
# processes and removes the tracked folders.
enable_cleanup() {
  trap lib_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# ---------------------------------------------------------------- waits --

WATCHED_PIDS=()
WATCHED_NAMES=()
WATCHED_LOGS=()

# watch_process PID NAME [LOG]: every wait fails at once when PID has ended,
# naming it and showing the end of LOG.
watch_process() {
  WATCHED_PIDS+=("$1")
  WATCHED_NAMES+=("$2")
  WATCHED_LOGS+=("${3:-}")
}

unwatch_process() {
  local i
  for i in "${!WATCHED_PIDS[@]}"; do
    [[ ${WATCHED_PIDS[i]} == "$1" ]] || continue
    unset 'WATCHED_PIDS[i]' 'WATCHED_NAMES[i]' 'WATCHED_LOGS[i]'
  done
}

check_watched() {
  local what=$1 i
  for i in "${!WATCHED_PIDS[@]}"; do
    kill -0 "${WATCHED_PIDS[i]}" 2>/dev/null && continue
    show_log "${WATCHED_NAMES[i]}'s log" "${WATCHED_LOGS[i]}"
    die "${WATCHED_NAMES[i]} ended while waiting for $what"
  done
}

# wait_until WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds.
# Fails naming WHAT after WAIT_SECONDS, or at once when a watched process has
# ended. A script's wait_context function, when it has one, adds to the
# message (e.g. the last status the window showed).
wait_until() {
  local what=$1
  shift
  local deadline=$((SECONDS + WAIT_SECONDS))
  until "$@"; do
    check_watched "$what"
    if ((SECONDS >= deadline)); then
      local context=
      if declare -F wait_context >/dev/null; then context=$(wait_context || true); fi
      die "no $what within $WAIT_SECONDS s${context:+ ($context)}"
    fi
    sleep 0.1
  done
}

# wait_for_line FILE PATTERN WHAT: until a line of FILE matches the extended
# regular expression PATTERN.
wait_for_line() { wait_until "$3" grep -qE -- "$2" "$1"; }

# wait_for_exit PID WHAT: waits at most WAIT_SECONDS for PID, a child of the
# script, to end; sets EXIT_STATUS to its exit status.
EXIT_STATUS=
wait_for_exit() {
  local pid=$1 what=$2
  local deadline=$((SECONDS + WAIT_SECONDS))
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || die "$what did not end within $WAIT_SECONDS s"
    sleep 0.1
  done
  EXIT_STATUS=0
  wait "$pid" || EXIT_STATUS=$?
  untrack_process "$pid"
}

# ------------------------------------------------------------------ Xvfb --

XVFB_PID=
XVFB_DISPLAY=

# xvfb_start FOLDER [SCREEN]: starts Xvfb on a display number that is free
# (Xvfb picks it), SCREEN 640x360x24 unless given, no TCP; exports DISPLAY
# for it. FOLDER receives its log. The process is tracked and watched.
xvfb_start() {
  local folder=$1 screen=${2:-640x360x24}
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
    3>"$folder/xvfb.display" >"$folder/xvfb.log" 2>&1 &
  XVFB_PID=$!
  track_process "$XVFB_PID"
  watch_process "$XVFB_PID" Xvfb "$folder/xvfb.log"
  wait_for_line "$folder/xvfb.display" '^[0-9]+$' "Xvfb display"
  XVFB_DISPLAY=:$(head -n 1 "$folder/xvfb.display")
  export DISPLAY=$XVFB_DISPLAY
}

xvfb_stop() {
  [[ -n $XVFB_PID ]] || return 0
  unwatch_process "$XVFB_PID"
  stop_process "$XVFB_PID"
  untrack_process "$XVFB_PID"
  XVFB_PID=
}

# --------------------------------------------------- windows and input --

WINDOW=
find_window() {
  WINDOW=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [[ -n $WINDOW ]]
}

# wait_for_window NAME_PATTERN: until a visible window whose name matches the
# regular expression exists on DISPLAY; sets WINDOW to its id.
wait_for_window() { wait_until "window \"$1\"" find_window "$1"; }

# window_click WINDOW X Y [BUTTON]: moves the pointer to X, Y of WINDOW (its
# own coordinates) and clicks BUTTON (1 unless given).
window_click() {
  xdotool mousemove --sync --window "$1" "$2" "$3" click "${4:-1}"
}

# client_click X Y: a click at X, Y of the client area (600 x 304) of the
# updater's window WINDOW under Wine, whose X window holds the frame too: as
# wide on the left as at the bottom, the title bar taking the rest above.
client_click() {
  local X Y WIDTH HEIGHT SCREEN WINDOW_ID
  eval "$(xdotool getwindowgeometry --shell "$WINDOW" | sed 's/^WINDOW=/WINDOW_ID=/')"
  local border=$(((WIDTH - 600) / 2))
  xdotool mousemove --sync $((X + border + $1)) $((Y + HEIGHT - 304 - border + $2)) click 1
}

# window_keys WINDOW KEY...: gives WINDOW the keyboard focus and presses the
# keys one after the other (xdotool names: Tab, Down, Return, Escape, ...).
window_keys() {
  local window=$1
  shift
  xdotool windowfocus --sync "$window" key --delay 50 "$@"
}

# screenshot_root FILE: the whole screen of DISPLAY as an image.
screenshot_root() { import -window root "$1"; }
