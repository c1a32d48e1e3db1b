#!/usr/bin/env bash
# Runs a cross-built test program under Wine: ctest's emulator for the
# Windows test programs, for listing their cases and for running each one.
#
# A Wine server started by the program itself would hold the program's
# output open until it ends, 3 s after its last program, and ctest would
# wait for that: so a server for the prefix is started here first, apart from
# the output, staying 10 s after its last program (where one runs already,
# as scripts/test-windows starts one, this does nothing). The programs write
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
wineserver -p10 </dev/null >/dev/null 2>&1 || true
wine "$@" </dev/null | tr -d '\r'
