#!/usr/bin/env bash
# Runs a cross-built test program under Wine: ctest's emulator for the
# Windows test programs, for listing their cases and for running each one.
#
# A Wine server or the prefix's services started by the program itself would
# hold the program's output open until the server ends, and ctest would wait
# for that: so they are started here first, apart from the output, the
# server staying 10 s after its last program (where one runs already, as
# scripts/test-windows starts one, this does nothing). The programs write
# CR LF line ends (the C run-time's text mode); they are turned into LF, as
# ctest's reading of the case list expects. Standard input is empty; the
# exit status is the program's.
#
# GTEST_OUTPUT=xml:FOLDER/ (the Windows test presets set it) gets a file of
# its own for each process: GoogleTest's own numbering of the files in the
# folder races when several cases start at once.
set -o pipefail
if [[ ${GTEST_OUTPUT:-} == xml:*/ ]]; then
  export GTEST_OUTPUT=${GTEST_OUTPUT}case-$$-$RANDOM$RANDOM.xml
fi
prefix=${WINEPREFIX:-$HOME/.wine}
if [[ ! -f $prefix/system.reg ]]; then wineboot -i </dev/null >/dev/null 2>&1 || true; fi
if wineserver -p10 </dev/null >/dev/null 2>&1; then
  # A server of its own (one that runs already makes this fail): the
  # prefix's services start here too, made first when the prefix is new, as
  # processes that would hold the output open as long as the server runs.
  wineboot -i </dev/null >/dev/null 2>&1 || true
fi
wine "$@" </dev/null | tr -d '\r'
