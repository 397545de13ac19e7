#!/usr/bin/env bash
# System calls the server makes per keep-alive request: starts SERVER in a private network
# namespace (the port is fixed), traces it with `strace -f -c`, sends N GETs of a small file
# and N JSON POSTs one after another on one keep-alive connection, and divides the counts by
# the 2N requests.
#   bench/syscalls.sh build/backend-server [N]
set -euo pipefail

if [ "${SYSCALLS_INSIDE:-}" != 1 ]; then
  exec unshare --map-root-user --net env SYSCALLS_INSIDE=1 "$0" "$@"
fi
server="$(realpath "$1")"
count="${2:-5000}"
ip link set lo up

work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/backend" "$work/frontend/dist"
printf 'console.log(1);\n' >"$work/frontend/dist/app.js"
(cd "$work/backend" && exec "$server" >/dev/null 2>&1) &
pid=$!
for _ in $(seq 50); do
  if (exec 3<>/dev/tcp/127.0.0.1/4444) 2>/dev/null; then break; fi
  sleep 0.1
done

strace -f -c -o "$work/counts" -p "$pid" 2>/dev/null &
tracer=$!
sleep 1
python3 - "$count" <<'PY'
import socket, sys
n = int(sys.argv[1])
get = b"GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n"
body = b'{"a":1}'
post = (b"POST /handleValidity HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
s = socket.create_connection(("127.0.0.1", 4444))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
def answer():
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    head, rest = data.split(b"\r\n\r\n", 1)
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
    while len(rest) < length:
        rest += s.recv(65536)
    assert head.startswith(b"HTTP/1.1 200"), head
for _ in range(n):
    s.sendall(get); answer()
    s.sendall(post); answer()
s.close()
PY
sleep 0.5
kill -INT "$tracer"
wait "$tracer" || true
awk -v requests=$((2 * count)) '
  $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {
    printf "%-14s %6.2f\n", $NF, $4 / requests; total += $4 }
  END { printf "%-14s %6.2f per request (%d requests)\n", "total", total / requests, requests }
' "$work/counts"
