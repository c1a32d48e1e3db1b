#!/bin/sh
# Checks what `cmake --install` puts in place for a player's desktop:
#   desktop_entry_test.sh BUILD_DIR SAMPLE_ENTRY
# SAMPLE_ENTRY is the entry as a packager's build writes it for a game folder.
# Without desktop-file-validate the check is skipped (exit 77), saying why.
set -eu
build_dir=$1
sample=$2

if ! command -v desktop-file-validate >/dev/null 2>&1; then
  echo "desktop-file-validate is not installed (Debian package desktop-file-utils): skipped"
  exit 77
fi

desktop-file-validate "$sample"
grep -qx 'Path=/opt/Velmora Chronicles' "$sample"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
entries=$(find "$prefix" -name '*.desktop')
game_folder=$(sed -n 's/^UPDATER_GAME_FOLDER:PATH=//p' "$build_dir/CMakeCache.txt")
if [ -z "$game_folder" ]; then
  # The updater checks the folder it starts in: no menu entry without a game folder.
  if [ -n "$entries" ]; then
    echo "installed a desktop entry without a game folder: $entries" >&2
    exit 1
  fi
else
  for entry in $entries; do desktop-file-validate "$entry"; done
  [ -n "$entries" ] || { echo "no desktop entry installed for $game_folder" >&2; exit 1; }
fi
test -f "$prefix/bin/brindlow_update"
test -f "$prefix/share/icons/hicolor/scalable/apps/brindlow_update.svg"
echo "desktop entry and install layout: ok"
