#!/usr/bin/env bash
# A game installed as a package installs it: a root-owned folder that the
# player may read but not write, with the real executable started there by
# an ordinary user, against the reference update server, under Xvfb:
#
#   packaged_game_e2e.sh UPDATER UPDATE_SERVER CATALOG PORT STATUS_LINES
#
# Arguments as for updater_e2e.sh. The player ("nobody") logs in, chooses
# velmora with the keyboard (the game list holds the keys when it appears)
# and confirms with Enter, and reaches "update available" with the download
# page handed to the browser. The game folder stays exactly as installed;
# the scratch files went to the player's private folder (brindlow_update
# under the player's runtime folder, mode 0700, the player's own) and none is
# left there; the close button ends the updater with status 0.
# Exit status 0 on success, 1 on failure, 77 when the machine does not allow
# the run (it needs root, for the root-owned folder and to start the updater
# as another user, and a private network namespace); the reason is printed.
set -euo pipefail

if (($# != 5)); then
  echo "usage: $0 UPDATER UPDATE_SERVER CATALOG PORT STATUS_LINES" >&2
  exit 2
fi
here=$(dirname "$(realpath "$0")")
LIB_TAG=packaged_game_e2e
WAIT_SECONDS=15
source "$here/../../scripts/e2e-lib.sh"

updater=$(realpath "$1")
update_server=$(realpath "$2")
catalog=$(realpath "$3")
port=$4
print_status_lines=$(realpath "$5")
readonly kPlayer=nobody

skip() {
  say "SKIPPED: $*"
  exit 77
}

if [[ ${UPDATER_E2E_IN_NAMESPACE:-} != 1 ]]; then
  ((EUID == 0)) || skip "needs root, to make a root-owned game folder and to start the updater" \
    "as the ordinary user $kPlayer"
  id -u "$kPlayer" >/dev/null 2>&1 || skip "this machine has no user $kPlayer"
  command -v setpriv >/dev/null || skip "setpriv (util-linux) is missing"
  setpriv --reuid="$(id -u "$kPlayer")" --regid="$(id -g "$kPlayer")" --clear-groups \
    test -x "$updater" ||
    skip "$kPlayer may not run $updater (a build folder that other users cannot enter)"
fi
reexec_in_private_netns "$port" "$0" "$@"

# ------------------------------------------- inside the private namespace --
read_expected_statuses "$print_status_lines" SelectGame Checking UpdateAvailable
player_uid=$(id -u "$kPlayer")
player_gid=$(id -g "$kPlayer")

work=$(mktemp -d "${TMPDIR:-/tmp}/packaged-game-e2e.XXXXXX")
enable_cleanup
track_folder "$work"
# The player reaches the game, the CA and the browser through here.
chmod 0755 "$work"
mkdir -p "$work/certs" "$work/game" "$work/bin" "$work/player/runtime" "$work/player/tmp"
chown -R "$player_uid:$player_gid" "$work/player"
chmod 0700 "$work/player/runtime" "$work/player/tmp"

on_failure() {
  show_log "updater's output" "$work/updater.out"
  show_log "updater's errors" "$work/updater.err"
  show_log "update server's log" "$work/server.log"
}
wait_context() { printf 'last status: %s' "$(last_status "$work/updater.out")"; }
echo_line_is() { [[ $(grep '^status: ' "$work/updater.out" | tail -n 1) == "${expected[$1]}" ]]; }
page_opened() { [[ -s $work/player/opened ]]; }
# Every entry of the game folder with its mode and owner.
game_folder_listing() { find "$work/game" -printf '%P %m %u\n' | sort; }

make_test_certs "$work/certs"
chmod 0644 "$work/certs/ca.pem"
start_update_server "$update_server" "$catalog" "$work/certs" "$work" "$port"
xvfb_start "$work"

# What a package puts in place: root's files in a root-owned folder.
lay_out_older_release "$update_server" "$catalog" velmora "$work/game" >/dev/null
chown -R root:root "$work/game"
chmod -R u=rwX,go=rX "$work/game"
installed=$(game_folder_listing)
install_recording_browser "$work/bin" "$work/player/opened"
updater_sanitizer_options "$here/lsan.supp" "$work"
chmod 0644 "$work/lsan.supp" 2>/dev/null || true

# The player's own session: runtime and temporary folders, no other
# variable of root's.
(
  cd "$work/game"
  exec setpriv --reuid="$player_uid" --regid="$player_gid" --clear-groups \
    env -i HOME=/nonexistent PATH="$work/bin:/usr/bin:/bin" DISPLAY="$DISPLAY" \
    QT_QPA_PLATFORM=xcb SSL_CERT_FILE="$work/certs/ca.pem" \
    XDG_RUNTIME_DIR="$work/player/runtime" TMPDIR="$work/player/tmp" \
    ASAN_OPTIONS="$UPDATER_ASAN_OPTIONS" LSAN_OPTIONS="$UPDATER_LSAN_OPTIONS" "$updater"
) >"$work/updater.out" 2>"$work/updater.err" &
updater_pid=$!
track_process "$updater_pid"
watch_process "$updater_pid" "the updater" "$work/updater.err"
wait_for_window '^Brindlow Update$'

wait_until "game list after login" echo_line_is SelectGame
window_keys "$WINDOW" Down Return  # the first game, velmora, then OK
wait_until "check after Enter" echo_line_is Checking
wait_until "\"update available\" outcome" echo_line_is UpdateAvailable
wait_until "download page handed to the browser" page_opened
grep -q '/download\.php?sid=' "$work/player/opened" ||
  die "the browser got no download page: $(cat "$work/player/opened")"
say "as $kPlayer in a root-owned game folder: logged in, checked, \"update available\""

[[ $(game_folder_listing) == "$installed" ]] ||
  die "the game folder changed: $(diff <(printf '%s\n' "$installed") <(game_folder_listing) || true)"
private=$work/player/runtime/brindlow_update
[[ $(stat -c '%u %a' "$private" 2>/dev/null) == "$player_uid 700" ]] ||
  die "no private folder of the player's with mode 0700 at $private: $(ls -ld "$private" 2>&1)"
[[ -z $(ls -A "$private") ]] || die "scratch files were left in $private: $(ls -A "$private")"
! grep -q 'scratch file' "$work/updater.err" ||
  die "the updater reported a scratch file: $(grep 'scratch file' "$work/updater.err")"
say "the game folder is as installed; the scratch files came and went in $private"

window_click "$WINDOW" 544 268 # the close button (496, 248, 96 x 41)
wait_for_exit "$updater_pid" "the updater after the close button"
((EXIT_STATUS == 0)) || die "the updater exited with status $EXIT_STATUS after the close button"
say "passed"
