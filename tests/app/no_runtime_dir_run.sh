#!/usr/bin/env bash
# Starts the updater twice as an ordinary user (uid 65534) in a private /tmp
# and a network namespace with nothing in it, as a player without
# XDG_RUNTIME_DIR would: the first copy runs until it shows its error, the
# second is refused while the first runs. Run as root inside
# `unshare --mount --net`:
#   no_runtime_dir_run.sh EXECUTABLE OUT_DIR TMPDIR_KIND [NAME=VALUE...]
# TMPDIR_KIND: unset, own, missing, relative or unwritable. The NAME=VALUE
# pairs are the rest of the player's environment (nothing else is passed).
# Writes to OUT_DIR: first.err, second.err, second.status, and left, what is
# in /tmp afterwards apart from the folders this script made.
set -euo pipefail
exe=$(realpath "$1") out=$(realpath "$2") tmpdir_kind=$3
shift 3

mount --make-rprivate / 2> /dev/null || true
# The private /tmp hides what lies under the real one, which may hold the
# executable and the output folder (a build in a temporary clone): the real
# /tmp stays reachable under /tmp/.outside, which the listing leaves out.
# (The namespace's own /mnt holds the real /tmp while the new one is mounted.)
mount --bind /tmp /mnt
mount -t tmpfs tmpfs /tmp
mkdir -m 0755 /tmp/.outside
mount --move /mnt /tmp/.outside
outside() {
  case $1 in
    /tmp/*) echo "/tmp/.outside/${1#/tmp/}" ;;
    *) echo "$1" ;;
  esac
}
exe=$(outside "$exe") out=$(outside "$out")
# The game's folder, where the player may not write.
mkdir -m 0755 /tmp/game
made=(/tmp/game)
case $tmpdir_kind in
  unset) tmpdir=() ;;
  own)
    mkdir -m 0700 /tmp/own
    chown 65534:65534 /tmp/own
    made+=(/tmp/own)
    tmpdir=(TMPDIR=/tmp/own)
    ;;
  missing) tmpdir=(TMPDIR=/tmp/missing) ;;
  relative) tmpdir=(TMPDIR=relative) ;;
  unwritable)
    mkdir -m 0755 /tmp/roots
    made+=(/tmp/roots)
    tmpdir=(TMPDIR=/tmp/roots)
    ;;
  *) echo "unknown TMPDIR kind $tmpdir_kind" >&2; exit 2 ;;
esac

as_player() {
  (cd /tmp/game && timeout -s KILL 20 setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i PATH="$PATH" QT_QPA_PLATFORM=offscreen "${tmpdir[@]}" "$@" "$exe")
}

as_player "$@" > "$out/first.out" 2> "$out/first.err" &
first=$!
# The first copy has taken the guard once it has shown its error (no
# network here, so that comes at once).
for _ in $(seq 200); do
  grep -q 'failed:' "$out/first.err" && break
  sleep 0.05
done
status=0
as_player "$@" > "$out/second.out" 2> "$out/second.err" || status=$?
echo "$status" > "$out/second.status"
kill -TERM "$first"
wait "$first" || true

find /tmp -mindepth 1 -path /tmp/.outside -prune -o -print | LC_ALL=C sort | grep -vxF -f <(printf '%s\n' "${made[@]}") > "$out/left" || true
