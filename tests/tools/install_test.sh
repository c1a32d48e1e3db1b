#!/usr/bin/env bash
# Installs the update server into a scratch prefix as a publisher would and
# checks what came: the program, which serves the example catalog installed
# beside it, its user, and a systemd unit that systemd-analyze accepts; and
# through DESTDIR, with the unit naming the final place, not the staging one.
set -euo pipefail
build=$1

prefix=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT

fail() {
  echo "install test: $*" >&2
  exit 1
}

cmake --install "$build" --component update_server --prefix "$prefix" > /dev/null
unit=$prefix/lib/systemd/system/update_server.service
catalog=$prefix/share/doc/update_server/examples/catalog
for file in bin/update_server lib/sysusers.d/update_server.conf; do
  [[ -f $prefix/$file ]] || fail "$file was not installed"
done
[[ -f $unit ]] || fail "the systemd unit was not installed"
[[ -f $catalog/games.txt ]] || fail "the example catalog was not installed"
grep -q "^ExecStart=$prefix/bin/update_server --catalog \${CATALOG} --cert \${CERT} --key \${KEY} " \
  "$unit" || fail "the unit does not start the installed server with its settings"
for line in User=update_server ProtectSystem=strict StateDirectory=update_server \
            NoNewPrivileges=yes Type=notify \
            "ExecReload=$prefix/bin/update_server --check-catalog \${CATALOG}"; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done

# The installed program serves the installed catalog and stops cleanly.
"$prefix/bin/update_server" --catalog "$catalog" --plain-base --base-host 127.0.0.1 \
  > "$prefix/out.txt" 2> "$prefix/err.txt" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^base http://' "$prefix/out.txt" && break
  sleep 0.1
done
grep -q '^base http://' "$prefix/out.txt" || fail "the installed server did not start: $(cat "$prefix/err.txt")"
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=
((status == 0)) || fail "the installed server ended with status $status"

# A package build stages the files under DESTDIR; the unit names the prefix.
destdir=$prefix/staged
DESTDIR=$destdir cmake --install "$build" --component update_server --prefix /usr > /dev/null
for file in bin/update_server lib/sysusers.d/update_server.conf lib/systemd/system/update_server.service \
            share/doc/update_server/examples/catalog/games.txt; do
  [[ -f $destdir/usr/$file ]] || fail "$file was not staged under DESTDIR"
done
[[ $(ls -A "$destdir") == usr ]] || fail "DESTDIR got more than its prefix: $(ls -A "$destdir")"
grep -q '^ExecStart=/usr/bin/update_server ' "$destdir/usr/lib/systemd/system/update_server.service" ||
  fail "the staged unit does not start /usr/bin/update_server"

if command -v systemd-analyze > /dev/null; then
  systemd-analyze verify "$unit" || fail "systemd-analyze verify refused the unit"
  echo "install test: systemd-analyze verify accepts the unit"
  # The hardening stays where it was measured (an exposure of 1.4).
  systemd-analyze security --offline=yes --threshold=14 "$unit" > "$prefix/security.txt" ||
    fail "the unit's exposure rose above 1.4: $(tail -1 "$prefix/security.txt")"
  echo "install test: $(tail -1 "$prefix/security.txt")"
else
  echo "install test: systemd-analyze is not installed; the unit was not verified"
fi
