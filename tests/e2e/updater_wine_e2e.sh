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
# fresh prefix where the UI font falls back to a Japanese one, as a player in
# Japan has it: the game folder "ゲーム フォルダ/ヴェルモラ 外伝" holding an
# older release of velmora whose files have Japanese names (present and
# missing ones, named with "/" and "\" by the catalog), the temporary folder
# under a Japanese user's profile, the certificate bundle (SSL_CERT_FILE) in
# a folder "証明書", and DLLs planted beside the program under every name
# scripts/windows-dlls.sh lists, with Wine told to search for them as Windows
# does (PLANTED_DLL, copied under each name, leaves a marker beside itself
# when loaded). In the first locale the game folder cannot be written, so the
# scratch file goes to the private folder under the profile. A recording
# xdg-open is first on PATH, where Wine's browser hand-off ends. Log in,
# choose the first game and press OK (with the mouse in the first locale,
# with the keyboard in the second), reach the "update available" outcome with
# the download page handed to the browser exactly once; a second copy
# started meanwhile ends by itself with status 0 and sends no request;
# closing ends the first with 0; the game folder is as it was and the private
# folder holds nothing; no planted DLL was loaded, and Wine's loader log
# names no DLL the list lacks. A screenshot of each phase goes to
# SHOTS/<locale>/.
# Exit status 0 on success, 1 on failure, 77 when no namespace can be made.
set -euo pipefail

if (($# != 7)); then
  echo "usage: $0 UPDATER_EXE UPDATE_SERVER CATALOG PORT STATUS_LINES SHOTS PLANTED_DLL" >&2
  exit 2
fi
here=$(dirname "$(realpath "$0")")
LIB_TAG=updater_wine_e2e
source "$here/../../scripts/e2e-lib.sh"
# shellcheck source=../../scripts/windows-dlls.sh
source "$here/../../scripts/windows-dlls.sh"

updater=$(realpath "$1")
update_server=$(realpath "$2")
catalog=$(realpath "$3")
port=$4
print_status_lines=$(realpath "$5")
shots=$(realpath -m "$6")
planted_dll=$(realpath "$7")

reexec_in_private_netns "$port" "$0" "$@"
# A mount namespace of its own too, for the game folder that cannot be
# written: root writes anywhere, but not through a read-only mount.
if [[ ${UPDATER_E2E_IN_MOUNT_NAMESPACE:-} != 1 ]] && unshare --mount --propagation private true 2>/dev/null; then
  UPDATER_E2E_IN_MOUNT_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

# ------------------------------------------- inside the private namespace --
readonly kGameFolder="ゲーム フォルダ/ヴェルモラ 外伝"
readonly kUserName="プレイヤー"

# The echo line of each status message, by name (Accessing, SelectGame, ...).
read_expected_statuses "$print_status_lines" Accessing SelectGame Checking UpdateAvailable

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-wine-e2e.XXXXXX")
stop_wine() { if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k 2>/dev/null || true; fi; }
read_only_mounts=()
unmount_all() {
  local folder
  for folder in "${read_only_mounts[@]}"; do umount "$folder" 2>/dev/null || true; done
}
# lib_cleanup exits with the status it finds in $?: hand it the script's own,
# or a failure would end with the status of the last clean-up step.
on_exit() {
  local status=$?
  stop_wine
  unmount_all
  set +e
  (exit "$status")
  lib_cleanup
}
trap on_exit EXIT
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
  [[ -z $run || ! -f $work/$run-first.err ]] || cp "$work/$run-first.err" "$shots/$run/loader.log"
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
# The demo catalog with velmora's files named in Japanese: 1.2 has a file
# the older release lacks, 1.1 (laid out in the game folder) names a folder
# with "\" as a Windows publisher would.
cp -r "$catalog" "$work/catalog"
catalog=$work/catalog
cat >"$catalog/velmora.txt" <<'EOF2'
# 1.2
ヴェルモラ.exe,データ/新しい版.pak,データ/音楽.pak
# 1.1
ヴェルモラ.exe,データ\第二版.pak,データ/音楽.pak
# 1.0
ヴェルモラ.exe,データ\初版.pak
EOF2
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
mkdir -p "$work/証明書"
cp "$work/certs/ca.pem" "$work/証明書/ca.pem"
ca_file=$(winepath -w "$work/証明書/ca.pem" 2>/dev/null)
# A Japanese user's temporary folder, where the private folder lies.
profile_temp=$WINEPREFIX/drive_c/users/$kUserName/Temp
mkdir -p "$profile_temp"
temp_folder=$(winepath -w "$profile_temp" 2>/dev/null)

# game_folder NAME: where copy NAME of this run starts.
game_folder() { echo "$work/$run-$1/$kGameFolder"; }
# start_updater NAME: the updater in its game folder, as a player starts it
# there (its copy lies in that folder), with Wine's loader log on stderr.
start_updater() {
  local folder
  folder=$(game_folder "$1")
  (
    cd "$folder"
    exec env LC_ALL="$locale" LANG="$locale" SSL_CERT_FILE="$ca_file" PATH="$work/bin:$PATH" \
      TEMP="$temp_folder" TMP="$temp_folder" WINEDEBUG=+pid,+loaddll \
      WINEDLLOVERRIDES="mscoree,mshtml=;$(native_first_overrides)" wine "$folder/brindlow_update.exe"
  ) >"$work/$run-$1.out" 2>"$work/$run-$1.err" &
  track_process $!
}
# folder_listing FOLDER: every file and folder under FOLDER.
folder_listing() { (cd "$1" && find . | LC_ALL=C sort); }

run_locale() {
  run=$1 locale=$2 input=$3 writable=$4
  say "== $run ($locale), driven with the $input, game folder $writable =="
  local first second
  first=$(game_folder first)
  second=$(game_folder second)
  mkdir -p "$shots/$run" "$first" "$second"
  lay_out_older_release "$update_server" "$catalog" velmora "$first" >/dev/null
  local name
  for name in "${kPlantedDlls[@]}"; do cp "$planted_dll" "$first/$name.dll"; done
  cp "$updater" "$first/brindlow_update.exe"
  cp "$updater" "$second/brindlow_update.exe"
  if [[ $writable == unwritable ]]; then
    [[ ${UPDATER_E2E_IN_MOUNT_NAMESPACE:-} == 1 ]] ||
      die "no mount namespace for the game folder that cannot be written"
    mount --bind "$first" "$first" || die "cannot mount the game folder on itself"
    read_only_mounts+=("$first")
    mount -o remount,bind,ro "$first" || die "cannot make the game folder read-only"
    ! touch "$first/probe" 2>/dev/null || die "the read-only game folder can be written"
  fi
  local listing_before
  listing_before=$(folder_listing "$first")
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
  [[ $(ls -A "$second") == brindlow_update.exe ]] ||
    die "the second copy left files in its folder: $(ls -A "$second")"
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

  local loaded from_game_folder missing
  cp "$work/$run-first.err" "$shots/$run/loader.log"
  loaded=$(cd "$first" && ls ./*.loaded 2>/dev/null || true)
  [[ -z $loaded ]] || die "planted DLLs were loaded: $loaded"
  # A read-only folder takes no marker: the loader's log shows the path of
  # every module it loaded.
  [[ -n $(loaded_dll_paths "$work/$run-first.err") ]] ||
    die "Wine's loader log ($shots/$run/loader.log) shows nothing the updater loaded"
  from_game_folder=$(loaded_from_elsewhere "$work/$run-first.err")
  [[ -z $from_game_folder ]] || die "DLLs were loaded from the game folder: $from_game_folder"
  missing=$(unplanted_dlls "$work/$run-first.err")
  [[ -z $missing ]] ||
    die "the session loaded DLLs that scripts/windows-dlls.sh neither knows nor plants: $(echo $missing)"
  [[ $(folder_listing "$first") == "$listing_before" ]] ||
    die "the game folder changed: $(diff <(echo "$listing_before") <(folder_listing "$first"))"
  [[ -z $(ls -A "$profile_temp/brindlow_update" 2>/dev/null) ]] ||
    die "the private folder holds: $(ls -A "$profile_temp/brindlow_update")"
  say "PASSED ($run): login, game chosen with the $input, \"update available\", page opened" \
    "once, exit 0, game folder unchanged, none of ${#kPlantedDlls[@]} planted DLLs loaded"
}

run_locale c-utf8 C.UTF-8 mouse unwritable
run_locale ja-jp ja_JP.UTF-8 keyboard writable
say "PASSED in both locales; screenshots in $shots"
