#!/usr/bin/env bash
# End-to-end run of the real Windows executable under Wine, against the
# reference update server, driven by real input events on an Xvfb display:
#
#   updater_wine_e2e.sh UPDATER_EXE UPDATE_SERVER CATALOG PORT SHOTS_DIR PLANTED_DLL
#
# UPDATER_EXE has the update host 127.0.0.1:PORT compiled in and echoes each
# status it shows. Everything runs in a private network namespace, Wine's
# server and Xvfb included (Wine makes its sockets in its server), so the
# fixed port cannot clash with anything on the machine and no request can
# leave it.
#
# Once per locale (C.UTF-8: ANSI code page 1252; ja_JP.UTF-8: 932): a game
# folder holding an older release of velmora, with DLLs planted in it under
# names the program and the system's DLLs look up (PLANTED_DLL, copied under
# each name, writes a marker beside itself when loaded); a recording
# xdg-open first on PATH, where Wine's browser hand-off ends. Log in, choose
# the first game and press OK (with the mouse in the first locale, with the
# keyboard in the second), reach the "update available" outcome with the
# download page handed to the browser exactly once; a second copy started
# meanwhile ends by itself with status 0 and sends no request; closing ends
# the first with 0; no planted DLL was loaded. A screenshot of each phase
# goes to SHOTS_DIR/<locale>/.
# Exit status 0 on success, 1 on failure, 77 when no namespace can be made.
set -euo pipefail

if (($# != 6)); then
  echo "usage: $0 UPDATER_EXE UPDATE_SERVER CATALOG PORT SHOTS_DIR PLANTED_DLL" >&2
  exit 2
fi
updater=$(realpath "$1")
update_server=$(realpath "$2")
catalog=$(realpath "$3")
port=$4
shots=$(realpath -m "$5")
planted_dll=$(realpath "$6")

say() { printf 'updater_wine_e2e: %s\n' "$*"; }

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
readonly kWaitSeconds=${UPDATER_E2E_WAIT_SECONDS:-30}
readonly kStatusAccessing='ネットワークにアクセスしています...'
readonly kStatusSelectGame='アップデートするゲームを選択してください。'
readonly kStatusChecking='必要なファイルが存在するかチェックしています...'
readonly kStatusDownload='最新版がダウンロードできます。'
readonly kPlantedNames=(version.dll uxtheme.dll dwmapi.dll winmm.dll cryptbase.dll
  profapi.dll wldp.dll imm32.dll)

work=
server_pid=
xvfb_pid=
first_pid=
second_pid=
run=

show_log() {
  if [[ -s $2 ]]; then
    printf 'updater_wine_e2e: --- %s ---\n' "$1"
    tail -n 25 "$2"
  fi
}

fail() {
  say "FAILED ($run): $*"
  [[ -z ${DISPLAY:-} || -z $run ]] || import -window root "$shots/$run/failure.png" 2>/dev/null || true
  show_log "first copy's output" "$work/$run-first.out"
  show_log "first copy's errors" "$work/$run-first.err"
  show_log "second copy's errors" "$work/$run-second.err"
  show_log "update server's log" "$work/server.log"
  exit 1
}

stop_process() {
  local pid=$1
  [[ -n $pid ]] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true # its exit status is of no interest now
  fi
}

cleanup() {
  local status=$?
  trap - EXIT
  stop_process "$second_pid"
  stop_process "$first_pid"
  if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k 2>/dev/null || true; fi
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

# The program's standard output is in text mode: lines end in CR LF.
statuses() { [[ -f $work/$run-first.out ]] && tr -d '\r' <"$work/$run-first.out" | sed -n 's/^status: //p'; }
last_status() { statuses | tail -n 1; }
status_is() { [[ $(last_status) == "$1"* ]]; }
outcome_shown() { statuses | sed -n "/^$kStatusChecking/,\$p" | tail -n +2 | grep -q .; }
server_started() { grep -q '^base ' "$work/server.out"; }
display_ready() { grep -q '^[0-9][0-9]*$' "$work/display"; }
page_opened() { [[ -s $work/$run-opened ]]; }
window=
window_shown() {
  window=$(xdotool search --onlyvisible --name '^Brindlow Update$' 2>/dev/null | head -n 1)
  [[ -n $window ]]
}
# The request lines of the server's log ("... 127.0.0.1 GET /path?query 200").
requests() { grep -E '^[^ ]+ 127\.0\.0\.1 (HEAD|GET) ' "$work/server.log" || true; }

ip link set lo up || fail "could not bring up the loopback interface of the namespace"

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-wine-e2e.XXXXXX")
mkdir -p "$work/certs" "$work/bin"
rm -rf "$shots"
mkdir -p "$shots"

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

Xvfb -displayfd 3 -screen 0 800x480x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for "Xvfb display" display_ready
export DISPLAY=:$(head -n 1 "$work/display")

# A fresh prefix and Wine's own server, inside the namespace. The UI font
# (Tahoma under Wine) falls back to IPAGothic for Japanese, or the texts
# show as empty boxes.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p
say "making a fresh Wine prefix"
wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot could not make the prefix"
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d 'ipag.ttf,IPAGothic' /f >/dev/null 2>&1 ||
  fail "could not link the Japanese font"

cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/\$UPDATER_E2E_RUN-opened"
EOF
chmod +x "$work/bin/xdg-open"
ca_file=$(winepath -w "$work/certs/ca.pem" 2>/dev/null)

# start_updater NAME: the updater in the folder $work/$run-NAME, as a player
# starts it there (its copy lies in that folder).
start_updater() {
  local folder=$work/$run-$1
  cp "$updater" "$folder/brindlow_update.exe"
  (
    cd "$folder"
    exec env LC_ALL="$locale" LANG="$locale" SSL_CERT_FILE="$ca_file" PATH="$work/bin:$PATH" \
      UPDATER_E2E_RUN="$run" wine "$folder/brindlow_update.exe"
  ) >"$work/$run-$1.out" 2>"$work/$run-$1.err" &
}

# The client area's origin on the screen: the frame is as wide on the left
# as at the bottom, and the title bar takes the rest above.
client_x=
client_y=
find_client_area() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$window")"
  local border=$(((WIDTH - 600) / 2))
  client_x=$((X + border))
  client_y=$((Y + HEIGHT - 304 - border))
}
click() { xdotool mousemove --sync $((client_x + $1)) $((client_y + $2)) click 1; }
shot() { import -window root "$shots/$run/$1.png"; }

run_locale() {
  run=$1 locale=$2 input=$3
  say "== $run ($locale), driven with the $input =="
  mkdir -p "$shots/$run" "$work/$run-first/data" "$work/$run-second"
  # velmora 1.1, the release before the latest of the demo catalog.
  : >"$work/$run-first/velmora.exe"
  : >"$work/$run-first/data/v2.pak"
  : >"$work/$run-first/data/music.pak"
  local name
  for name in "${kPlantedNames[@]}"; do cp "$planted_dll" "$work/$run-first/$name"; done
  local log_before
  log_before=$(requests | wc -l)

  start_updater first
  first_pid=$!
  wait_for "window \"Brindlow Update\"" window_shown
  find_client_area
  shot 1-logging-in
  wait_for "game list after login" status_is "$kStatusSelectGame"
  statuses | grep -qx "$kStatusAccessing" || fail "the window never showed the logging-in status"
  sleep 0.5
  shot 2-game-list

  # A second copy while the first waits for a game: it must end by itself.
  local requests_before
  requests_before=$(requests | wc -l)
  start_updater second
  second_pid=$!
  wait_exit "$second_pid" "the second copy"
  second_pid=
  ((exit_status == 0)) || fail "the second copy exited with status $exit_status"
  [[ $(ls -A "$work/$run-second") == brindlow_update.exe ]] ||
    fail "the second copy left files in its folder: $(ls -A "$work/$run-second")"
  ! tr -d '\r' <"$work/$run-second.out" | grep -q "^status: ." ||
    fail "the second copy showed a status: $(cat "$work/$run-second.out")"
  (($(requests | wc -l) == requests_before)) || fail "the second copy sent a request"
  say "a second copy started while the first ran ended by itself with status 0"

  if [[ $input == mouse ]]; then
    click 104 48  # the first item of the game list (24, 40, 465 x 177): velmora
    click 264 252 # the OK button (216, 232, 97 x 41)
  else
    click 300 290                           # the window's own ground: it takes the keyboard
    xdotool key --delay 150 Tab Down Return # close button -> list, first game, OK
  fi
  wait_for "check after OK" status_is "$kStatusChecking"
  wait_for "outcome of the check" outcome_shown
  status_is "$kStatusDownload" || fail "expected the \"update available\" outcome, got: $(last_status)"
  wait_for "download page handed to the browser" page_opened
  sleep 0.5
  shot 3-outcome

  if [[ $input == mouse ]]; then
    click 544 268 # the close button (496, 248, 96 x 41)
  else
    xdotool key Escape
  fi
  wait_exit "$first_pid" "the updater after closing"
  first_pid=
  ((exit_status == 0)) || fail "the updater exited with status $exit_status after closing"

  local opened
  mapfile -t opened <"$work/$run-opened"
  ((${#opened[@]} == 1)) || fail "the browser was called ${#opened[@]} times: ${opened[*]}"
  [[ ${opened[0]} =~ ^${base_url//./\\.}/download\.php\?sid=([0-9a-f]{32})$ ]] ||
    fail "unexpected page handed to the browser: ${opened[0]} (base URL $base_url)"
  local tag
  tag=$(printf '%s' "${BASH_REMATCH[1]}" | sha256sum | cut -c1-8)
  requests | grep -q "GET /get_necessary_files.php?game=velmora&sid=\[$tag\] 200" ||
    fail "the page's session id (tag $tag) is not the one the updater asked for velmora's files with"
  local sent=$(($(requests | wc -l) - log_before))
  ((sent == 8)) || fail "$sent requests reached the server, expected 8 (HEAD and GET of four queries)"

  local loaded
  loaded=$(cd "$work/$run-first" && ls ./*.loaded 2>/dev/null || true)
  [[ -z $loaded ]] || fail "planted DLLs were loaded: $loaded"
  say "PASSED ($run): login, game chosen with the $input, \"update available\", page opened" \
    "once, exit 0, none of ${#kPlantedNames[@]} planted DLLs loaded"
}

run_locale c-utf8 C.UTF-8 mouse
run_locale ja-jp ja_JP.UTF-8 keyboard
say "PASSED in both locales; screenshots in $shots"
