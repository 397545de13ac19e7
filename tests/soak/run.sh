#!/usr/bin/env bash
# Soak test of the real backend-server: two equal phases of REQUESTS checked responses over
# CONNECTIONS keep-alive connections, with short-lived clients that leave mid-response
# alongside. Fails on any wrong answer, a dead server, connections or files left open, or
# memory that grows from the first phase to the second (see soak.py). The port is fixed,
# so it runs in a private network namespace with only loopback when the machine allows it.
#
# usage: tests/soak/run.sh <path-to-backend-server> [REQUESTS] [CONNECTIONS]
#        (defaults 300000 and 300; SOAK_TIMEOUT sets the time limit, default 240 s)
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $0 <path-to-backend-server> [REQUESTS] [CONNECTIONS]" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
server=$(realpath "$1")
requests=${2:-300000}
connections=${3:-300}
[ -x "$server" ] || { echo "error: $server is not an executable" >&2; exit 2; }
for number in "$requests" "$connections"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || { echo "error: '$number' is not a positive count" >&2; exit 2; }
done
command -v python3 >/dev/null || { echo "error: python3 is not installed" >&2; exit 2; }

# Re-run this script inside a new network namespace (marked so that it happens once).
if [ -z "${SOAK_NETNS:-}" ]; then
  for unshare_args in "--net" "--map-root-user --net"; do
    # shellcheck disable=SC2086 # the options are meant to split
    if unshare $unshare_args true 2>/dev/null; then
      export SOAK_NETNS=1
      # shellcheck disable=SC2086
      exec unshare $unshare_args sh -c 'ip link set lo up && exec "$@"' sh \
        bash "$0" "$server" "$requests" "$connections"
    fi
  done
  echo "note: network namespaces unavailable; running on the shared network" >&2
  export SOAK_NETNS=shared
fi

if (exec 3<>/dev/tcp/127.0.0.1/4444) 2>/dev/null; then
  echo "error: port 4444 is already in use; the soak test needs it for the server" >&2
  exit 1
fi

timeout_seconds=${SOAK_TIMEOUT:-240}
export SOAK_TIMEOUT=$timeout_seconds
tmp=$(mktemp -d "${TMPDIR:-/tmp}/soak.XXXXXX")
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  # soak.py stops the server itself and removes server.pid; this covers it being killed.
  if [ -f "$tmp/server.pid" ]; then
    kill -KILL "$(cat "$tmp/server.pid")" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "soak: $requests requests x 2 phases over $connections connections" \
  "(network: ${SOAK_NETNS/1/private namespace}, time limit ${timeout_seconds} s)"
status=0
# soak.py keeps its own time limit; this one is the backstop should it hang.
timeout --kill-after=10 "$((timeout_seconds + 30))" \
  python3 -u "$here/soak.py" "$server" "$requests" "$connections" "$tmp" || status=$?
[ "$status" -eq 124 ] && echo "FAIL: soak.py overran its time limit" >&2
exit "$status"
