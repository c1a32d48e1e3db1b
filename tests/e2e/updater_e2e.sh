#!/usr/bin/env bash
# End-to-end run of the real executable against the reference update server,
# driven by real input events under Xvfb:
#
#   updater_e2e.sh UPDATER UPDATE_SERVER CATALOG PORT
#
# UPDATER has the update host 127.0.0.1:PORT compiled in and echoes each
# status it shows. Everything runs in a private network namespace, so the
# fixed port cannot clash with anything on the machine; Xvfb starts inside it
# too, as its abstract socket belongs to the namespace.
#
# The run: a game folder holding an older release of velmora, a recording
# xdg-open first on PATH; log in, choose the first game and press OK with the
# mouse, reach the "update available" outcome with the download page handed
# to the browser exactly once; a second copy started meanwhile ends by itself
# with status 0 and sends no request; the close button ends the first with 0.
# Exit status 0 on success, 1 on failure, 77 when no namespace can be made.
set -euo pipefail

if (($# != 4)); then
  echo "usage: $0 UPDATER UPDATE_SERVER CATALOG PORT" >&2
  exit 2
fi
updater=$(realpath "$1")
update_server=$(realpath "$2")
catalog=$(realpath "$3")
port=$4

say() { printf 'updater_e2e: %s\n' "$*"; }

if [[ ${UPDATER_E2E_IN_NAMESPACE:-} != 1 ]]; then
  if ((EUID == 0)) && unshare --net true 2>/dev/null; then
    namespace=(unshare --net)
  elif unshare --map-root-user --net true 2>/dev/null; then
    namespace=(unshare --map-root-user --net)
  else
    say "SKIPPED: no private network namespace can be made here (needs root, or unprivileged" \
      "user namespaces for 'unshare --map-root-user --net'), and port $port must not be shared"
    exit 77
  fi
  UPDATER_E2E_IN_NAMESPACE=1 exec "${namespace[@]}" -- "$0" "$@"
fi

# ------------------------------------------- inside the private namespace --
readonly kWaitSeconds=15
readonly kStatusAccessing='ネットワークにアクセスしています...'
readonly kStatusSelectGame='アップデートするゲームを選択してください。'
readonly kStatusChecking='必要なファイルが存在するかチェックしています...'
readonly kStatusDownload='最新版がダウンロードできます。'

work=
server_pid=
xvfb_pid=
first_pid=
second_pid=

show_log() {
  if [[ -s $2 ]]; then
    printf 'updater_e2e: --- %s ---\n' "$1"
    tail -n 25 "$2"
  fi
}

fail() {
  say "FAILED: $*"
  show_log "first copy's output" "$work/first.out"
  show_log "first copy's errors" "$work/first.err"
  show_log "second copy's errors" "$work/second.err"
  show_log "update server's log" "$work/server.log"
  exit 1
}

stop_process() {
  local pid=$1
  [[ -n $pid ]] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true  # its exit status is of no interest now
  fi
}

cleanup() {
  local status=$?
  trap - EXIT
  stop_process "$second_pid"
  stop_process "$first_pid"
  stop_process "$xvfb_pid"
  stop_process "$server_pid"
  if [[ -n $work ]]; then rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# wait_for WHAT COMMAND...: polls COMMAND until it succeeds, at most
# kWaitSeconds; fails naming WHAT, or at once when the server or the first
# copy has ended.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + kWaitSeconds))
  until "$@"; do
    [[ -z $server_pid ]] || kill -0 "$server_pid" 2>/dev/null ||
      fail "the update server ended while waiting for $what"
    [[ -z $first_pid ]] || kill -0 "$first_pid" 2>/dev/null ||
      fail "the updater ended while waiting for $what"
    ((SECONDS < deadline)) || fail "no $what within ${kWaitSeconds} s (last status: $(last_status))"
    sleep 0.1
  done
}

# wait_exit PID WHAT: waits at most kWaitSeconds for PID to end and sets
# exit_status to its exit status.
exit_status=
wait_exit() {
  local pid=$1 what=$2
  local deadline=$((SECONDS + kWaitSeconds))
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "$what did not end within ${kWaitSeconds} s"
    sleep 0.1
  done
  exit_status=0
  wait "$pid" || exit_status=$?
}

last_status() {
  [[ -f $work/first.out ]] || return 0
  sed -n 's/^status: //p' "$work/first.out" | tail -n 1
}
status_is() { [[ $(last_status) == "$1"* ]]; }
outcome_shown() {
  sed -n 's/^status: //p' "$work/first.out" | sed -n "/^$kStatusChecking/,\$p" | tail -n +2 | grep -q .
}
server_started() { grep -q '^base ' "$work/server.out"; }
display_ready() { grep -q '^[0-9][0-9]*$' "$work/display"; }
page_opened() { [[ -s $work/opened ]]; }
window=
window_shown() {
  window=$(xdotool search --onlyvisible --name '^Brindlow Update$' 2>/dev/null | head -n 1)
  [[ -n $window ]]
}
# The request lines of the server's log ("... 127.0.0.1 GET /path?query 200").
requests() { grep -E '^[^ ]+ 127\.0\.0\.1 (HEAD|GET) ' "$work/server.log" || true; }

ip link set lo up || fail "could not bring up the loopback interface of the namespace"

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-e2e.XXXXXX")
mkdir -p "$work/certs" "$work/first" "$work/second" "$work/bin" "$work/runtime"
chmod 0700 "$work/runtime"

# A throw-away CA and a certificate for localhost, signed by it.
(
  cd "$work/certs"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj "/CN=updater e2e CA" -keyout ca.key -out ca.pem
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
    -keyout server.key -out server.csr
  printf '%s\n' 'subjectAltName=DNS:localhost,IP:127.0.0.1' 'basicConstraints=CA:FALSE' \
    'extendedKeyUsage=serverAuth' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
    -extfile server.ext -out server.pem
) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log"; fail "openssl could not make the certificates"; }

"$update_server" --catalog "$catalog" --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
  --bootstrap-port "$port" --base-port 0 >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
wait_for "start of the update server" server_started
base_url=$(sed -n 's|^base ||p' "$work/server.out")
grep -qx "bootstrap http://127.0.0.1:$port" "$work/server.out" ||
  fail "the server does not serve the bootstrap on port $port: $(cat "$work/server.out")"

Xvfb -displayfd 3 -screen 0 640x360x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for "Xvfb display" display_ready
export DISPLAY=:$(head -n 1 "$work/display")

# The game folder of the first copy holds velmora 1.1, the release before
# the latest of the demo catalog.
mkdir -p "$work/first/data"
: >"$work/first/velmora.exe"
: >"$work/first/data/v2.pak"
: >"$work/first/data/music.pak"

cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
EOF
chmod +x "$work/bin/xdg-open"

# Under AddressSanitizer, strict string checks are off for the updater:
# libxkbcommon-x11, which Qt's X11 platform calls at start, passes strndup a
# counted name that has no terminating NUL, and the strict check reads that
# as an overflow inside the system library. Every other check stays on.
# Leak reports keep the suite's suppressions and add those of tests/e2e.
updater_asan_options=${ASAN_OPTIONS:-}
updater_lsan_options=${LSAN_OPTIONS:-}
if [[ -n $updater_asan_options ]]; then
  updater_asan_options+=:strict_string_checks=0
  suite_suppressions=$(sed -En 's/(^|.*:)suppressions=([^:]*).*/\2/p' <<<"$updater_lsan_options")
  cat ${suite_suppressions:+"$suite_suppressions"} "$(dirname "$(realpath "$0")")/lsan.supp" \
    >"$work/lsan.supp"
  updater_lsan_options+=:suppressions=$work/lsan.supp
fi

# Both copies share one runtime folder, where the instance guard lives, and
# nothing else on the machine uses it.
start_updater() {
  local name=$1
  (
    cd "$work/$name"
    exec env QT_QPA_PLATFORM=xcb SSL_CERT_FILE="$work/certs/ca.pem" PATH="$work/bin:$PATH" \
      XDG_RUNTIME_DIR="$work/runtime" ASAN_OPTIONS="$updater_asan_options" \
      LSAN_OPTIONS="$updater_lsan_options" "$updater"
  ) >"$work/$name.out" 2>"$work/$name.err" &
}

start_updater first
first_pid=$!
wait_for "window \"Brindlow Update\"" window_shown
click() { xdotool mousemove --sync --window "$window" "$1" "$2" click 1; }

wait_for "game list after login" status_is "$kStatusSelectGame"
grep -qx "status: $kStatusAccessing" "$work/first.out" || fail "the window never showed the logging-in status"

# A second copy while the first waits for a game: it must end by itself.
requests_before=$(requests | wc -l)
start_updater second
second_pid=$!
wait_exit "$second_pid" "the second copy"
second_pid=
((exit_status == 0)) || fail "the second copy exited with status $exit_status"
[[ -z $(ls -A "$work/second") ]] || fail "the second copy left files in its folder: $(ls -A "$work/second")"
! grep -q "^status: ." "$work/second.out" || fail "the second copy showed a status: $(cat "$work/second.out")"
say "a second copy started while the first ran ended by itself with status 0"

click 104 48   # the first item of the game list (24, 40, 465 x 177): velmora
click 264 252  # the OK button (216, 232, 97 x 41)
wait_for "check after OK" status_is "$kStatusChecking"
wait_for "outcome of the check" outcome_shown
status_is "$kStatusDownload" || fail "expected the \"update available\" outcome, got: $(last_status)"
wait_for "download page handed to the browser" page_opened

click 544 268  # the close button (496, 248, 96 x 41)
wait_exit "$first_pid" "the updater after the close button"
first_pid=
((exit_status == 0)) || fail "the updater exited with status $exit_status after the close button"

# The browser was called once, with the base URL's download page for the
# session that the updater used: the server's log names each session by the
# first 8 hex digits of the SHA-256 of its id.
mapfile -t opened <"$work/opened"
((${#opened[@]} == 1)) || fail "the browser was called ${#opened[@]} times: ${opened[*]}"
[[ ${opened[0]} =~ ^${base_url//./\\.}/download\.php\?sid=([0-9a-f]{32})$ ]] ||
  fail "unexpected page handed to the browser: ${opened[0]} (base URL $base_url)"
sid=${BASH_REMATCH[1]}
tag=$(printf '%s' "$sid" | sha256sum | cut -c1-8)
requests | grep -q "GET /get_necessary_files.php?game=velmora&sid=\[$tag\] 200" ||
  fail "the page's session id (tag $tag) is not the one the updater asked for velmora's files with"

# Every request came from the first copy: HEAD and GET of four queries.
requests_after=$(requests | wc -l)
bootstrap_requests=$(requests | grep -c ' /download_update/get_sslurl.php ' || true)
((bootstrap_requests == 2)) ||
  fail "$bootstrap_requests bootstrap requests reached the server, expected the first copy's 2"
((requests_before == 6 && requests_after == 8)) ||
  fail "$requests_before requests before the second copy and $requests_after in all, expected 6 and 8"

say "PASSED: login, game chosen with the mouse, \"update available\", page ${opened[0]%%=*}=<sid> opened once, exit 0"
