#!/usr/bin/env bash
# Runs the window (accessibility_probe) on an Xvfb of its own with an AT-SPI
# bus in a private D-Bus session, and reads it as a screen reader does
# (accessibility_test.py).
#   accessibility_test.sh PROBE READER_SCRIPT [X11_LEAK_SUPPRESSIONS]
# Exit 77 (skipped, saying why) when a part of the set-up is not installed.
set -euo pipefail
probe=$1
reader=$2
x11_suppressions=${3:-}

skip() {
  echo "accessibility test skipped: $*"
  exit 77
}
# The system's Python, for which the Debian package is built (another one
# may come first on PATH).
python=/usr/bin/python3
"$python" -c 'import pyatspi' 2> /dev/null || skip "python3-pyatspi is not installed for $python"
launcher=/usr/libexec/at-spi-bus-launcher
[[ -x $launcher ]] || skip "at-spi2-core is not installed"
for tool in Xvfb dbus-run-session xdotool xclip; do
  command -v "$tool" > /dev/null || skip "$tool is not installed"
done

work=$(mktemp -d)
xvfb=
cleanup() {
  [[ -n $xvfb ]] && kill "$xvfb" 2> /dev/null && wait "$xvfb" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 640x360x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
[[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
export XDG_RUNTIME_DIR=$work
# Under AddressSanitizer: libxkbcommon-x11, which Qt's X11 platform calls at
# start, hands strndup a counted name without a terminating NUL, which the
# strict string check takes for an overflow inside the system library; and
# the X11 libraries keep what they allocate for the process's life. The other
# checks stay on for the window.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
  export ASAN_OPTIONS=$ASAN_OPTIONS:strict_string_checks=0
  suite=$(sed -En 's/(^|.*:)suppressions=([^:]*).*/\2/p' <<< "${LSAN_OPTIONS:-}")
  cat ${suite:+"$suite"} ${x11_suppressions:+"$x11_suppressions"} > "$work/lsan.supp"
  export LSAN_OPTIONS=${LSAN_OPTIONS:-}:suppressions=$work/lsan.supp
fi

# Inside the session: the accessibility bus, the window, then the reader.
dbus-run-session -- bash -c '
  set -u
  "$0" --launch-immediately > "$3/bus.log" 2>&1 &
  bus=$!
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$1" > "$3/probe.log" 2>&1 &
  probe=$!
  status=0
  "$4" "$2" "$(basename "$1")" || status=$?
  kill "$probe" "$bus" 2> /dev/null
  wait "$probe" "$bus" 2> /dev/null
  if ((status != 0)); then cat "$3/probe.log" >&2; fi
  exit "$status"
' "$launcher" "$probe" "$reader" "$work" "$python"
