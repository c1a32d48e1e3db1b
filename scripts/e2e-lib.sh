# The reference update server and the updater's status echo, for the demo
# and the end-to-end tests. Sourced, never run; it sources scripts/lib.sh,
# whose rules it keeps (messages start with "$LIB_TAG: ", die ends the
# script's shell):
#
#   source "$(dirname "$0")/e2e-lib.sh"   (or the path from the script's own folder)
#
#   make_test_certs               a throw-away CA and a localhost certificate
#   start_update_server           the reference server on free ports
#   server_requests               the request lines of its log
#   install_recording_browser     an xdg-open that writes down what it was given
#   lay_out_older_release         a game folder holding an older release
#   updater_sanitizer_options     ASan and LSan options for the updater
#   read_expected_statuses        the status lines, from print_status_lines
#   status_texts, status_after,   what the window's status echo showed
#   last_status

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# make_test_certs FOLDER: a throw-away CA (ca.pem, ca.key) and a certificate
# for localhost, 127.0.0.1 and ::1 signed by it (server.pem, server.key).
make_test_certs() {
  (
    cd "$1"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=Throw-away test update CA" -keyout ca.key -out ca.pem
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
      -keyout server.key -out server.csr
    printf '%s\n' 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1' \
      'basicConstraints=CA:FALSE' 'keyUsage=digitalSignature' \
      'extendedKeyUsage=serverAuth' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -days 2 -extfile server.ext -out server.pem
  ) >"$1/openssl.log" 2>&1 || {
    show_log "openssl's output" "$1/openssl.log"
    die "openssl could not make the certificates"
  }
}

UPDATE_SERVER_PID=
BOOTSTRAP_HOST=
BASE_URL=

# start_update_server SERVER CATALOG CERTS FOLDER [BOOTSTRAP_PORT]: starts the
# reference update server with the certificates of make_test_certs, the
# bootstrap on BOOTSTRAP_PORT (a free one unless given) and the base on a
# free port; its output goes to FOLDER/server.out and FOLDER/server.log.
# Sets BOOTSTRAP_HOST (127.0.0.1:PORT) and BASE_URL once it serves.
start_update_server() {
  local server=$1 catalog=$2 certs=$3 folder=$4 port=${5:-0}
  "$server" --catalog "$catalog" --cert "$certs/server.pem" --key "$certs/server.key" \
    --bootstrap-port "$port" --base-port 0 >"$folder/server.out" 2>"$folder/server.log" &
  UPDATE_SERVER_PID=$!
  track_process "$UPDATE_SERVER_PID"
  watch_process "$UPDATE_SERVER_PID" "the update server" "$folder/server.log"
  wait_for_line "$folder/server.out" '^base ' "start of the update server"
  BOOTSTRAP_HOST=$(sed -n 's|^bootstrap http://\(127\.0\.0\.1:[0-9][0-9]*\)$|\1|p' "$folder/server.out")
  BASE_URL=$(sed -n 's|^base ||p' "$folder/server.out")
  [[ -n $BOOTSTRAP_HOST && -n $BASE_URL ]] ||
    die "unexpected start lines of the update server: $(cat "$folder/server.out")"
  ((port == 0)) || [[ $BOOTSTRAP_HOST == "127.0.0.1:$port" ]] ||
    die "the server does not serve the bootstrap on port $port: $(cat "$folder/server.out")"
}

# server_requests LOG: the request lines of the server's log
# ("... 127.0.0.1 GET /path?query 200").
server_requests() { grep -E '^[^ ]+ 127\.0\.0\.1 (HEAD|GET) ' "$1" || true; }

# install_recording_browser BIN_FOLDER RECORD: an xdg-open in BIN_FOLDER that
# opens nothing and appends each address it is given to RECORD, one a line.
install_recording_browser() {
  cat >"$1/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$2"
EOF
  chmod +x "$1/xdg-open"
}

# lay_out_older_release SERVER CATALOG GAME FOLDER: empty files in FOLDER for
# the release before the latest of GAME in CATALOG, so the updater finds an
# update there; the files come from print_release_files, the server's own
# reading of the catalog, built beside the server program SERVER. Prints the
# files, one a line.
lay_out_older_release() {
  local printer catalog=$2 game=$3 folder=$4 listing files file
  printer=$(dirname "$1")/print_release_files
  [[ -x $printer ]] || die "no $printer beside the update server"
  # Release 2: the one before the latest.
  listing=$("$printer" "$catalog" "$game" 2) || die "$printer could not list that release"
  mapfile -t files <<<"$listing"
  for file in "${files[@]}"; do
    # The catalog names folders with "\", as the server's Windows clients do.
    file=${file//\\//}
    mkdir -p "$folder/$(dirname "$file")"
    : >"$folder/$file"
    printf '%s\n' "$file"
  done
}

UPDATER_ASAN_OPTIONS=
UPDATER_LSAN_OPTIONS=

# updater_sanitizer_options SUPPRESSIONS FOLDER: the ASAN_OPTIONS and
# LSAN_OPTIONS for an updater built with AddressSanitizer (when the suite
# runs under it), in UPDATER_ASAN_OPTIONS and UPDATER_LSAN_OPTIONS. Strict
# string checks are off for the updater: libxkbcommon-x11, which Qt's X11
# platform calls at start, passes strndup a counted name that has no
# terminating NUL, and the strict check reads that as an overflow inside the
# system library. Every other check stays on. Leak reports keep the suite's
# suppressions and add those of SUPPRESSIONS, joined in FOLDER/lsan.supp.
updater_sanitizer_options() {
  local extra=$1 folder=$2 suite
  UPDATER_ASAN_OPTIONS=${ASAN_OPTIONS:-}
  UPDATER_LSAN_OPTIONS=${LSAN_OPTIONS:-}
  [[ -n $UPDATER_ASAN_OPTIONS ]] || return 0
  UPDATER_ASAN_OPTIONS+=:strict_string_checks=0
  suite=$(sed -En 's/(^|.*:)suppressions=([^:]*).*/\2/p' <<<"$UPDATER_LSAN_OPTIONS")
  cat ${suite:+"$suite"} "$extra" >"$folder/lsan.supp"
  UPDATER_LSAN_OPTIONS+=:suppressions=$folder/lsan.supp
}

# read_expected_statuses PRINTER NAME...: fills the associative array
# `expected` with the echo line of each status message by its name
# (Accessing, SelectGame, ...), as PRINTER (print_status_lines) prints them,
# and dies unless each NAME has a line.
read_expected_statuses() {
  local printer=$1 name line
  shift
  declare -gA expected=()
  while IFS=$'\t' read -r name line; do expected[$name]=$line; done < <("$printer")
  for name in "$@"; do
    [[ ${expected[$name]:-} == "status: "?* ]] || die "$printer printed no status $name"
  done
}

# status_texts OUT: the texts the window showed, in order, from the output of
# an updater built with the status echo ("status: " lines), the empty one it
# starts with left out.
status_texts() {
  [[ -f $1 ]] || return 0
  sed -n 's/^status: \(..*\)$/\1/p' "$1"
}

# status_after LINE: true when the echo lines on standard input show a
# status after the line LINE (the outcome after the "checking" status).
status_after() {
  awk -v line="$1" 'seen && /^status: / { found = 1 } $0 == line { seen = 1 } END { exit !found }'
}

# last_status OUT: the text of the newest status the window showed.
last_status() { status_texts "$1" | tail -n 1; }
