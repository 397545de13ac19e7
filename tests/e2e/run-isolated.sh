#!/usr/bin/env bash
# Runs a test program in a private network namespace with only loopback up, so tests of the
# fixed port never meet another process on the machine. Falls back to the shared network
# where namespaces are not permitted (the tests then skip if the port is busy, unless CI is
# set). Inside the namespace BACKEND_TEST_PRIVATE_NETWORK is set: nothing else can hold the
# port there, so a test that finds it busy fails instead of skipping.
set -u
isolated='ip link set lo up && BACKEND_TEST_PRIVATE_NETWORK=1 exec "$@"'
if unshare --net true 2>/dev/null; then
  exec unshare --net sh -c "$isolated" sh "$@"
fi
if unshare --map-root-user --net true 2>/dev/null; then
  exec unshare --map-root-user --net sh -c "$isolated" sh "$@"
fi
echo "note: network namespaces unavailable; running on the shared network" >&2
exec "$@"
