#!/usr/bin/env bash
# What a packager of a game gets from `cmake --install`: the updater and its
# icon, and nothing of the publisher's server, also through DESTDIR and also
# from a tree in which only the updater was built.
#   install_updater_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "updater install test: $*" >&2
  exit 1
}

# The files under $1, one a line, relative to it, sorted.
listing() {
  (cd "$1" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort
}

expected=$(printf '%s\n' bin/brindlow_update share/icons/hicolor/scalable/apps/brindlow_update.svg)
if [[ -n $(sed -n 's/^UPDATER_GAME_FOLDER:PATH=//p' "$build/CMakeCache.txt") ]]; then
  expected=$(printf '%s\n%s\n' "$expected" share/applications/brindlow_update.desktop | LC_ALL=C sort)
fi

expect_updater_only() {
  local where=$1 what=$2 got
  got=$(listing "$where")
  [[ $got == "$expected" ]] || fail "$what installed:
$got
expected only:
$expected"
}

cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
expect_updater_only "$scratch/prefix" "a plain install"

DESTDIR=$scratch/destdir cmake --install "$build" --prefix /usr > /dev/null
expect_updater_only "$scratch/destdir/usr" "an install with DESTDIR"
[[ $(ls -A "$scratch/destdir") == usr ]] || fail "DESTDIR got more than its prefix: $(ls -A "$scratch/destdir")"

# A packager's own build: only the updater's target, then install.
cmake -S "$source_dir" -B "$scratch/only" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DUPDATER_BUILD_TESTS=OFF > "$scratch/configure.log" || fail "configure: $(cat "$scratch/configure.log")"
cmake --build "$scratch/only" --target brindlow_update -j 2 > "$scratch/build.log" ||
  fail "build: $(tail -20 "$scratch/build.log")"
DESTDIR=$scratch/only-destdir cmake --install "$scratch/only" --prefix /usr \
  > "$scratch/install.log" 2>&1 || fail "install after building only the updater: $(cat "$scratch/install.log")"
expected=$(printf '%s\n' bin/brindlow_update share/icons/hicolor/scalable/apps/brindlow_update.svg)
expect_updater_only "$scratch/only-destdir/usr" "an install after building only the updater"
echo "updater install test: the updater alone, with a prefix, with DESTDIR and from a tree that built only it"
