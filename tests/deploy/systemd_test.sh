#!/usr/bin/env bash
# The systemd unit, checked offline in a root that holds the installed executable and
# systemd's own units: `systemd-analyze verify` must say nothing at all (it exits 0 on unknown
# keys, warning only), and `systemd-analyze security` must rate its exposure at most 2.0.
#   systemd_test.sh BACKEND_SERVER UNIT_FILE
set -euo pipefail
server="$1" unit="$2"
max_exposure=2.0
if ! command -v systemd-analyze >/dev/null || [ ! -d /usr/lib/systemd/system ]; then
  echo "missing: systemd-analyze and systemd's units"
  # Where every test must run (CI set to anything but "", false or 0), a missing tool fails.
  case "${CI:-}" in "" | false | 0) ;; *) exit 1 ;; esac
  exit 77
fi
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
name="$(basename "$unit")"
mkdir -p "$root/usr/local/bin" "$root/etc/systemd/system" "$root/usr/lib/systemd"
cp "$server" "$root/usr/local/bin/backend-server"
cp "$unit" "$root/etc/systemd/system/$name"
cp -r /usr/lib/systemd/system "$root/usr/lib/systemd/"

status=0
verify="$(systemd-analyze verify --root="$root" "$name" 2>&1)" || status=$?
if [ "$status" -ne 0 ] || [ -n "$verify" ]; then
  echo "FAIL  systemd-analyze verify (exit $status):"
  echo "$verify"
  exit 1
fi
echo "ok    systemd-analyze verify: clean"

security="$(systemd-analyze security --offline=yes --root="$root" "$name" 2>&1)"
exposure="$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' <<<"$security")"
if [ -z "$exposure" ] || awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e > m) }'; then
  echo "$security"
  echo "FAIL  systemd-analyze security: exposure ${exposure:-unknown}, above $max_exposure"
  exit 1
fi
echo "ok    systemd-analyze security: exposure $exposure (at most $max_exposure)"
