#!/usr/bin/env bash
# End-to-end run of the real executable against the reference update server,
# driven by real input events under Xvfb:
#
#   updater_e2e.sh UPDATER UPDATE_SERVER CATALOG PORT STATUS_LINES
#
# UPDATER has the update host 127.0.0.1:PORT compiled in and echoes each
# status it shows; STATUS_LINES prints the echo line of each status message
# (the texts this test expects). Everything runs in a private network
# namespace, so the fixed port cannot clash with anything on the machine;
# Xvfb starts inside it too, as its abstract socket belongs to the namespace.
#
# The run: a game folder holding an older release of velmora, a recording
# xdg-open first on PATH; log in, choose the first game and press OK with the
# mouse, reach the "update available" outcome with the download page handed
# to the browser exactly once; a second copy started meanwhile ends by itself
# with status 0 and sends no request; the close button ends the first with 0.
# Exit status 0 on success, 1 on failure, 77 when no namespace can be made.
set -euo pipefail

if (($# != 5)); then
  echo "usage: $0 UPDATER UPDATE_SERVER CATALOG PORT STATUS_LINES" >&2
  exit 2
fi
here=$(dirname "$(realpath "$0")")
LIB_TAG=updater_e2e
WAIT_SECONDS=15
source "$here/../../scripts/e2e-lib.sh"

updater=$(realpath "$1")
update_server=$(realpath "$2")
catalog=$(realpath "$3")
port=$4
print_status_lines=$(realpath "$5")

reexec_in_private_netns "$port" "$0" "$@"

# ------------------------------------------- inside the private namespace --
# The echo line of each status message, by name (Accessing, SelectGame, ...).
read_expected_statuses "$print_status_lines" Accessing SelectGame Checking UpdateAvailable

work=$(mktemp -d "${TMPDIR:-/tmp}/updater-e2e.XXXXXX")
enable_cleanup
track_folder "$work"
mkdir -p "$work/certs" "$work/first" "$work/second" "$work/bin" "$work/runtime"
chmod 0700 "$work/runtime"

on_failure() {
  show_log "first copy's output" "$work/first.out"
  show_log "first copy's errors" "$work/first.err"
  show_log "second copy's errors" "$work/second.err"
  show_log "update server's log" "$work/server.log"
}
wait_context() { printf 'last status: %s' "$(last_status "$work/first.out")"; }

# echo_line_is NAME: the newest status line of the first copy is exactly
# the echo line of status message NAME.
echo_line_is() { [[ $(grep '^status: ' "$work/first.out" | tail -n 1) == "${expected[$1]}" ]]; }
# The window has shown a status after the check began.
outcome_shown() { status_after "${expected[Checking]}" <"$work/first.out"; }
page_opened() { [[ -s $work/opened ]]; }
requests() { server_requests "$work/server.log"; }

make_test_certs "$work/certs"
start_update_server "$update_server" "$catalog" "$work/certs" "$work" "$port"

xvfb_start "$work"

# The game folder of the first copy holds the release before the latest of
# the demo catalog's velmora.
lay_out_older_release "$update_server" "$catalog" velmora "$work/first" >/dev/null
install_recording_browser "$work/bin" "$work/opened"

updater_sanitizer_options "$here/lsan.supp" "$work"

# Both copies share one runtime folder, where the instance guard lives, and
# nothing else on the machine uses it.
start_updater() {
  local name=$1
  (
    cd "$work/$name"
    exec env QT_QPA_PLATFORM=xcb SSL_CERT_FILE="$work/certs/ca.pem" PATH="$work/bin:$PATH" \
      XDG_RUNTIME_DIR="$work/runtime" ASAN_OPTIONS="$UPDATER_ASAN_OPTIONS" \
      LSAN_OPTIONS="$UPDATER_LSAN_OPTIONS" "$updater"
  ) >"$work/$name.out" 2>"$work/$name.err" &
  track_process $!
}

start_updater first
first_pid=$!
watch_process "$first_pid" "the updater" "$work/first.err"
wait_for_window '^Brindlow Update$'

wait_until "game list after login" echo_line_is SelectGame
grep -qxF "${expected[Accessing]}" "$work/first.out" || die "the window never showed the logging-in status"

# A second copy while the first waits for a game: it must end by itself.
requests_before=$(requests | wc -l)
start_updater second
second_pid=$!
wait_for_exit "$second_pid" "the second copy"
((EXIT_STATUS == 0)) || die "the second copy exited with status $EXIT_STATUS"
[[ -z $(ls -A "$work/second") ]] || die "the second copy left files in its folder: $(ls -A "$work/second")"
! grep -q "^status: ." "$work/second.out" || die "the second copy showed a status: $(cat "$work/second.out")"
say "a second copy started while the first ran ended by itself with status 0"

window_click "$WINDOW" 104 48  # the first item of the game list (24, 40, 465 x 177): velmora
window_click "$WINDOW" 264 252 # the OK button (216, 232, 97 x 41)
wait_until "check after OK" echo_line_is Checking
wait_until "outcome of the check" outcome_shown
echo_line_is UpdateAvailable ||
  die "expected the \"update available\" outcome, got: $(last_status "$work/first.out")"
wait_until "download page handed to the browser" page_opened

window_click "$WINDOW" 544 268 # the close button (496, 248, 96 x 41)
wait_for_exit "$first_pid" "the updater after the close button"
((EXIT_STATUS == 0)) || die "the updater exited with status $EXIT_STATUS after the close button"

# The browser was called once, with the base URL's download page for the
# session that the updater used: the server's log names each session by the
# first 8 hex digits of the SHA-256 of its id.
mapfile -t opened <"$work/opened"
((${#opened[@]} == 1)) || die "the browser was called ${#opened[@]} times: ${opened[*]}"
[[ ${opened[0]} =~ ^${BASE_URL//./\\.}/download\.php\?sid=([0-9a-f]{32})$ ]] ||
  die "unexpected page handed to the browser: ${opened[0]} (base URL $BASE_URL)"
sid=${BASH_REMATCH[1]}
tag=$(printf '%s' "$sid" | sha256sum | cut -c1-8)
requests | grep -q "GET /get_necessary_files.php?game=velmora&sid=\[$tag\] 200" ||
  die "the page's session id (tag $tag) is not the one the updater asked for velmora's files with"

# Every request came from the first copy: HEAD and GET of four queries.
requests_after=$(requests | wc -l)
bootstrap_requests=$(requests | grep -c ' /download_update/get_sslurl.php ' || true)
((bootstrap_requests == 2)) ||
  die "$bootstrap_requests bootstrap requests reached the server, expected the first copy's 2"
((requests_before == 6 && requests_after == 8)) ||
  die "$requests_before requests before the second copy and $requests_after in all, expected 6 and 8"

say "PASSED: login, game chosen with the mouse, \"update available\", page ${opened[0]%%=*}=<sid> opened once, exit 0"
