#!/usr/bin/env bash
# Runs the browser tests: the real backend-server serving the sample page plus fixtures from
# a temporary layout, and headless Chromium (Debian's) driven by playwright-core under
# Node's test runner. The server's port is fixed, so everything runs in a private network
# namespace with only loopback when the machine allows it.
#
# usage: tests/browser/run.sh <path-to-backend-server>
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <path-to-backend-server>" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
server=$(realpath "$1")
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$server" ] || { echo "error: $server is not an executable" >&2; exit 2; }

# Re-run this script inside a new network namespace (marked so that it happens once).
if [ -z "${BROWSER_TESTS_NETNS:-}" ]; then
  for unshare_args in "--net" "--map-root-user --net"; do
    # shellcheck disable=SC2086 # the options are meant to split
    if unshare $unshare_args true 2>/dev/null; then
      export BROWSER_TESTS_NETNS=1
      # shellcheck disable=SC2086
      exec unshare $unshare_args sh -c 'ip link set lo up && exec "$@"' sh bash "$0" "$server"
    fi
  done
  echo "note: network namespaces unavailable; running on the shared network" >&2
  export BROWSER_TESTS_NETNS=shared
fi

missing=()
[ -x "$chromium" ] || missing+=("$chromium is not installed (apt-get install chromium)")
[ -f "$here/node_modules/playwright-core/package.json" ] ||
  missing+=("$here/node_modules/playwright-core is not installed (cd tests/browser && npm ci)")
command -v node >/dev/null || missing+=("node is not installed")
if [ ${#missing[@]} -gt 0 ]; then
  echo "################################################################################"
  echo "#"
  # Only a developer's machine without a private network may skip; under CI, or in the
  # namespace that a fully provisioned run uses, missing tools fail the test.
  verdict=SKIPPED
  status=77  # ctest reports it as skipped (SKIP_RETURN_CODE)
  # The rule of support/must_run.hpp: CI set to anything but "", "false" or "0".
  case "${CI:-}" in "" | false | 0) ci= ;; *) ci=1 ;; esac
  if [ "${BROWSER_TESTS_NETNS:-}" = 1 ] || [ -n "$ci" ]; then
    verdict=FAILED
    status=1
  fi
  echo "#   $verdict: browser tests not run because"
  for reason in "${missing[@]}"; do
    echo "#     - $reason"
  done
  echo "#"
  echo "#   scripts/install-deps installs both."
  echo "#"
  echo "################################################################################"
  exit "$status"
fi

port_answers() { (exec 3<>/dev/tcp/127.0.0.1/4444) 2>/dev/null; }

if port_answers; then
  echo "error: port 4444 is already in use; the browser tests need it for the server" >&2
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/browser-tests.XXXXXX")
server_pid=""
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$tmp/backend" "$tmp/frontend" "$tmp/tmp"
cp -r "$repo/examples/frontend" "$tmp/frontend/dist"
node "$here/fixtures.mjs" "$tmp/frontend/dist"

# The parent-death signal stops the server even if this script is killed outright.
(cd "$tmp/backend" && exec setpriv --pdeathsig KILL -- "$server") >"$tmp/server.log" 2>&1 &
server_pid=$!

# Up to 10 s for the server to accept connections.
for _ in $(seq 100); do
  port_answers && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "error: backend-server exited before serving:" >&2
    cat "$tmp/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! port_answers; then
  echo "error: backend-server did not open port 4444 within 10 s" >&2
  cat "$tmp/server.log" >&2
  exit 1
fi

export TEST_OUTPUT_DIR=${TEST_OUTPUT_DIR:-$repo/test-output/browser}
export FRONTEND_DIST="$tmp/frontend/dist"
export CHROMIUM="$chromium"
# Chromium profiles and what Chromium keeps beside them (crash-report database, dconf and
# PulseAudio state under $HOME) stay in $tmp and go with it.
export TMPDIR="$tmp/tmp" HOME="$tmp/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME"
mkdir -p "$TEST_OUTPUT_DIR"

cd "$here"
status=0
# One dot per passing test and the details of each failure; BROWSER_TEST_REPORTER=spec lists
# every test by name.
node --test --test-reporter="${BROWSER_TEST_REPORTER:-dot}" --test-timeout=60000 ./*.test.mjs ||
  status=$?

if ! kill -0 "$server_pid" 2>/dev/null; then
  echo "error: backend-server died during the tests:" >&2
  cat "$tmp/server.log" >&2
  status=1
fi
exit "$status"
