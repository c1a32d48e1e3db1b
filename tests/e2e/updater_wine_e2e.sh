#!/usr/bin/env bash
# End-to-end run of the real Windows executable under Wine, against the
# reference update server, driven by real input events on an Xvfb display:
#
#   updater_wine_e2e.sh UPDATER_EXE UPDATE_SERVER CATALOG PORT STATUS_LINES SHOTS PLANTED_DLL
#
# UPDATER_EXE has the update host 127.0.0.1:PORT compiled in and echoes each
# status it shows; STATUS_LINES prints the echo line of each status message
# (the texts this test expects). Everything runs in a private network
# namespace, Wine's server and Xvfb included (Wine makes its sockets in its
# server), so the fixed port clashes with nothing and no request can leave.
#
# Once per locale (C.UTF-8: ANSI code page 1252; ja_JP.UTF-8: 932), in a
# fresh prefix where the UI font falls back to a Japanese one: a game folder
# holding an older release of velmora and DLLs planted under names that the
# program and the system's DLLs look up (PLANTED_DLL, copied under each name,
# leaves a marker beside itself when loaded); a recording xdg-open first on
# PATH, where Wine's browser hand-off ends. Log in, choose the first game and
# press OK (with the mouse in the first locale, with the keyboard in the
# second), reach the "update available" outcome with the download page handed
# to the browser exactly once; a second copy started meanwhile ends by itself
# with status 0 and sends no request; closing ends the first with 0; no
# planted DLL was loaded. A screenshot of each phase goes to SHOTS/<locale>/.
# Exit status 0 on success, 1 on failure, 77 when no namespace can be made.
set -euo pipefail

if (($# != 7)); then
  echo "usage: $0 UPDATER_EXE UPDATE_SERVER CATALOG PORT STATUS_LINES SHOTS PLANTED_DLL" >&2
  exit 2
fi
here=$(dirname "$(realpath "$0")")
LIB_TAG=updater_wine_e2e
source "$here/../../scripts/e2e-lib.sh"

updater=$(realpath "$1")
update_server=$(realpath "$2")
catalog=$(realpath "$3")
port=$4
print_status_lines=$(realpath "$5")
shots=$(realpath -m "$6")
planted_dll=$(realpath "$7")

reexec_in_private_netns "$port" "$0" "$@"

# ------------------------------------------- inside the private namespace --
# Names the program and the system's DLLs look up when the search is not
# restricted.
readonly kPlantedNames=(version.dll uxtheme.dll dwmapi.dll winmm.dll cryptbase.dll
  profapi.dll wldp.dll imm32.dll)

# The echo line of each status message, by name (Accessing, SelectGame, ...).
read_expected_statuses "$print_status_lines" Accessing SelectGame Checking UpdateAvailable

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-wine-e2e.XXXXXX")
stop_wine() { if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k 2>/dev/null || true; fi; }
trap 'stop_wine; lib_cleanup' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
track_folder "$work"
mkdir -p "$work/certs" "$work/bin"
rm -rf "$shots"
mkdir -p "$shots"

run=
# The program's standard output is in text mode: its lines end in CR LF.
echo_lines() { [[ -f $work/$run-$1.out ]] && tr -d '\r' <"$work/$run-$1.out"; }
on_failure() {
  [[ -z ${DISPLAY:-} || -z $run ]] || screenshot_root "$shots/$run/failure.png" 2>/dev/null || true
  show_log "first copy's output" "$work/$run-first.out"
  show_log "first copy's errors" "$work/$run-first.err"
  show_log "second copy's errors" "$work/$run-second.err"
  show_log "update server's log" "$work/server.log"
}
wait_context() { printf 'last status: %s' "$(echo_lines first | grep '^status: ' | tail -n 1)"; }
echo_line_is() { [[ $(echo_lines first | grep '^status: ' | tail -n 1) == "${expected[$1]}" ]]; }
outcome_shown() { echo_lines first | status_after "${expected[Checking]}"; }
page_opened() { [[ -s $work/opened ]]; }
requests() { server_requests "$work/server.log"; }

make_test_certs "$work/certs"
start_update_server "$update_server" "$catalog" "$work/certs" "$work" "$port"
xvfb_start "$work" 800x480x24

# A fresh prefix and Wine's own server, inside the namespace. The UI font
# (Tahoma under Wine) falls back to IPAGothic for Japanese, or the texts
# show as empty boxes.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p
say "making a fresh Wine prefix"
wineboot -i >"$work/wineboot.log" 2>&1 || die "wineboot could not make the prefix"
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d 'ipag.ttf,IPAGothic' /f >/dev/null 2>&1 ||
  die "could not link the Japanese font"
install_recording_browser "$work/bin" "$work/opened"
ca_file=$(winepath -w "$work/certs/ca.pem" 2>/dev/null)

# start_updater NAME: the updater in the folder $work/$run-NAME, as a player
# starts it there (its copy lies in that folder).
start_updater() {
  local folder=$work/$run-$1
  cp "$updater" "$folder/brindlow_update.exe"
  (
    cd "$folder"
    exec env LC_ALL="$locale" LANG="$locale" SSL_CERT_FILE="$ca_file" PATH="$work/bin:$PATH" \
      wine "$folder/brindlow_update.exe"
  ) >"$work/$run-$1.out" 2>"$work/$run-$1.err" &
  track_process $!
}

run_locale() {
  run=$1 locale=$2 input=$3
  say "== $run ($locale), driven with the $input =="
  mkdir -p "$shots/$run" "$work/$run-first" "$work/$run-second"
  lay_out_older_release "$update_server" "$catalog" velmora "$work/$run-first" >/dev/null
  local name
  for name in "${kPlantedNames[@]}"; do cp "$planted_dll" "$work/$run-first/$name"; done
  rm -f "$work/opened"
  local log_before
  log_before=$(requests | wc -l)

  start_updater first
  local first_pid=$!
  watch_process "$first_pid" "the updater" "$work/$run-first.err"
  wait_for_window '^Brindlow Update$'
  screenshot_root "$shots/$run/1-logging-in.png"
  wait_until "game list after login" echo_line_is SelectGame
  echo_lines first | grep -qxF "${expected[Accessing]}" ||
    die "the window never showed the logging-in status"
  sleep 0.5
  screenshot_root "$shots/$run/2-game-list.png"

  # A second copy while the first waits for a game: it must end by itself.
  local requests_before
  requests_before=$(requests | wc -l)
  start_updater second
  wait_for_exit $! "the second copy"
  ((EXIT_STATUS == 0)) || die "the second copy exited with status $EXIT_STATUS"
  [[ $(ls -A "$work/$run-second") == brindlow_update.exe ]] ||
    die "the second copy left files in its folder: $(ls -A "$work/$run-second")"
  ! echo_lines second | grep -q "^status: ." ||
    die "the second copy showed a status: $(echo_lines second)"
  (($(requests | wc -l) == requests_before)) || die "the second copy sent a request"
  say "a second copy started while the first ran ended by itself with status 0"

  if [[ $input == mouse ]]; then
    client_click 104 48  # the first item of the game list (24, 40, 465 x 177): velmora
    client_click 264 252 # the OK button (216, 232, 97 x 41)
  else
    window_keys "$WINDOW" Down Return # the list has the keys once shown: first game, OK
  fi
  wait_until "check after OK" echo_line_is Checking
  wait_until "outcome of the check" outcome_shown
  echo_line_is UpdateAvailable || die "expected the \"update available\" outcome ($(wait_context))"
  wait_until "download page handed to the browser" page_opened
  sleep 0.5
  screenshot_root "$shots/$run/3-outcome.png"

  if [[ $input == mouse ]]; then
    client_click 544 268 # the close button (496, 248, 96 x 41)
  else
    window_keys "$WINDOW" Escape
  fi
  unwatch_process "$first_pid"
  wait_for_exit "$first_pid" "the updater after closing"
  ((EXIT_STATUS == 0)) || die "the updater exited with status $EXIT_STATUS after closing"

  # The browser was called once, with the base URL's download page for the
  # session that the updater used: the server's log names each session by
  # the first 8 hex digits of the SHA-256 of its id.
  local opened
  mapfile -t opened <"$work/opened"
  ((${#opened[@]} == 1)) || die "the browser was called ${#opened[@]} times: ${opened[*]}"
  [[ ${opened[0]} =~ ^${BASE_URL//./\\.}/download\.php\?sid=([0-9a-f]{32})$ ]] ||
    die "unexpected page handed to the browser: ${opened[0]} (base URL $BASE_URL)"
  local tag
  tag=$(printf '%s' "${BASH_REMATCH[1]}" | sha256sum | cut -c1-8)
  requests | grep -q "GET /get_necessary_files.php?game=velmora&sid=\[$tag\] 200" ||
    die "the page's session id (tag $tag) is not the one the updater asked for velmora's files with"
  local sent=$(($(requests | wc -l) - log_before))
  ((sent == 8)) || die "$sent requests reached the server, expected 8 (HEAD and GET of four queries)"

  local loaded
  loaded=$(cd "$work/$run-first" && ls ./*.loaded 2>/dev/null || true)
  [[ -z $loaded ]] || die "planted DLLs were loaded: $loaded"
  say "PASSED ($run): login, game chosen with the $input, \"update available\", page opened" \
    "once, exit 0, none of ${#kPlantedNames[@]} planted DLLs loaded"
}

run_locale c-utf8 C.UTF-8 mouse
run_locale ja-jp ja_JP.UTF-8 keyboard
say "PASSED in both locales; screenshots in $shots"
