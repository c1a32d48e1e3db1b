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
#   make_test_certs, start_update_server,   the reference update server and the
#   install_recording_browser,              updater's status echo, for the demo
#   lay_out_older_release, status_texts,    and the end-to-end tests
#   read_expected_statuses, status_after,
#   last_status, server_requests,
#   updater_sanitizer_options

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

# ------------------------------- the update server and the status echo --

# make_test_certs FOLDER: a throw-away CA (ca.pem, ca.key) and a certificate
# for localhost, 127.0.0.1 and ::1 signed by it (server.pem, server.key).
make_test_certs() {
  (
    cd "$1"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=Throw-away test update CA" -keyout ca.key -out ca.pem
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
      -keyout server.key -out server.csr
    printf '%s\n' 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1' \
      'basicConstraints=CA:FALSE' 'keyUsage=digitalSignature' \
      'extendedKeyUsage=serverAuth' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -days 2 -extfile server.ext -out server.pem
  ) >"$1/openssl.log" 2>&1 || {
    show_log "openssl's output" "$1/openssl.log"
    die "openssl could not make the certificates"
  }
}

UPDATE_SERVER_PID=
BOOTSTRAP_HOST=
BASE_URL=

# start_update_server SERVER CATALOG CERTS FOLDER [BOOTSTRAP_PORT]: starts the
# reference update server with the certificates of make_test_certs, the
# bootstrap on BOOTSTRAP_PORT (a free one unless given) and the base on a
# free port; its output goes to FOLDER/server.out and FOLDER/server.log.
# Sets BOOTSTRAP_HOST (127.0.0.1:PORT) and BASE_URL once it serves.
start_update_server() {
  local server=$1 catalog=$2 certs=$3 folder=$4 port=${5:-0}
  "$server" --catalog "$catalog" --cert "$certs/server.pem" --key "$certs/server.key" \
    --bootstrap-port "$port" --base-port 0 >"$folder/server.out" 2>"$folder/server.log" &
  UPDATE_SERVER_PID=$!
  track_process "$UPDATE_SERVER_PID"
  watch_process "$UPDATE_SERVER_PID" "the update server" "$folder/server.log"
  wait_for_line "$folder/server.out" '^base ' "start of the update server"
  BOOTSTRAP_HOST=$(sed -n 's|^bootstrap http://\(127\.0\.0\.1:[0-9][0-9]*\)$|\1|p' "$folder/server.out")
  BASE_URL=$(sed -n 's|^base ||p' "$folder/server.out")
  [[ -n $BOOTSTRAP_HOST && -n $BASE_URL ]] ||
    die "unexpected start lines of the update server: $(cat "$folder/server.out")"
  ((port == 0)) || [[ $BOOTSTRAP_HOST == "127.0.0.1:$port" ]] ||
    die "the server does not serve the bootstrap on port $port: $(cat "$folder/server.out")"
}

# server_requests LOG: the request lines of the server's log
# ("... 127.0.0.1 GET /path?query 200").
server_requests() { grep -E '^[^ ]+ 127\.0\.0\.1 (HEAD|GET) ' "$1" || true; }

# install_recording_browser BIN_FOLDER RECORD: an xdg-open in BIN_FOLDER that
# opens nothing and appends each address it is given to RECORD, one a line.
install_recording_browser() {
  cat >"$1/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$2"
EOF
  chmod +x "$1/xdg-open"
}

# lay_out_older_release CATALOG GAME FOLDER: empty files in FOLDER for the
# release before the latest of GAME (the second line of CATALOG/GAME.txt),
# so the updater finds an update there. Prints the files, one a line.
lay_out_older_release() {
  local catalog=$1 game=$2 folder=$3 groups files file
  mapfile -t groups < <(sed -e 's/\r$//' -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' \
    -e 's/[[:space:]]//g' "$catalog/$game.txt")
  ((${#groups[@]} >= 2)) || die "$catalog/$game.txt lists no older release"
  IFS=, read -ra files <<<"${groups[1]}"
  for file in "${files[@]}"; do
    # The catalog names folders with "\", as the server's Windows clients do.
    file=${file//\\//}
    mkdir -p "$folder/$(dirname "$file")"
    : >"$folder/$file"
    printf '%s\n' "$file"
  done
}

UPDATER_ASAN_OPTIONS=
UPDATER_LSAN_OPTIONS=

# updater_sanitizer_options SUPPRESSIONS FOLDER: the ASAN_OPTIONS and
# LSAN_OPTIONS for an updater built with AddressSanitizer (when the suite
# runs under it), in UPDATER_ASAN_OPTIONS and UPDATER_LSAN_OPTIONS. Strict
# string checks are off for the updater: libxkbcommon-x11, which Qt's X11
# platform calls at start, passes strndup a counted name that has no
# terminating NUL, and the strict check reads that as an overflow inside the
# system library. Every other check stays on. Leak reports keep the suite's
# suppressions and add those of SUPPRESSIONS, joined in FOLDER/lsan.supp.
updater_sanitizer_options() {
  local extra=$1 folder=$2 suite
  UPDATER_ASAN_OPTIONS=${ASAN_OPTIONS:-}
  UPDATER_LSAN_OPTIONS=${LSAN_OPTIONS:-}
  [[ -n $UPDATER_ASAN_OPTIONS ]] || return 0
  UPDATER_ASAN_OPTIONS+=:strict_string_checks=0
  suite=$(sed -En 's/(^|.*:)suppressions=([^:]*).*/\2/p' <<<"$UPDATER_LSAN_OPTIONS")
  cat ${suite:+"$suite"} "$extra" >"$folder/lsan.supp"
  UPDATER_LSAN_OPTIONS+=:suppressions=$folder/lsan.supp
}

# read_expected_statuses PRINTER NAME...: fills the associative array
# `expected` with the echo line of each status message by its name
# (Accessing, SelectGame, ...), as PRINTER (print_status_lines) prints them,
# and dies unless each NAME has a line.
read_expected_statuses() {
  local printer=$1 name line
  shift
  declare -gA expected=()
  while IFS=$'\t' read -r name line; do expected[$name]=$line; done < <("$printer")
  for name in "$@"; do
    [[ ${expected[$name]:-} == "status: "?* ]] || die "$printer printed no status $name"
  done
}

# status_texts OUT: the texts the window showed, in order, from the output of
# an updater built with the status echo ("status: " lines), the empty one it
# starts with left out.
status_texts() {
  [[ -f $1 ]] || return 0
  sed -n 's/^status: \(..*\)$/\1/p' "$1"
}

# status_after LINE: true when the echo lines on standard input show a
# status after the line LINE (the outcome after the "checking" status).
status_after() {
  awk -v line="$1" 'seen && /^status: / { found = 1 } $0 == line { seen = 1 } END { exit !found }'
}

# last_status OUT: the text of the newest status the window showed.
last_status() { status_texts "$1" | tail -n 1; }
