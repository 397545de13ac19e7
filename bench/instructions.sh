#!/usr/bin/env bash
# User-space instructions the server executes per keep-alive request, counted by callgrind
# (independent of load and of the machine's speed). Starts SERVER under callgrind in a
# private network namespace (the port is fixed), serves a 1.5 KB index.html, and on one
# keep-alive connection sends WARM requests, zeroes the counts, sends N more and divides the
# instructions of all the server's threads by N. The workloads:
#   index          GET /
#   not-modified   GET / with If-Modified-Since: the Last-Modified the server sent (a 304)
#   json-post      POST /handleValidity with the body {}, as bench/wrk/post.lua sends it
#   browser        GET / with the fields Chromium sends when it opens the page
#   preflight      OPTIONS /handleValidity, as bench/wrk/preflight.lua sends it
#   bench/instructions.sh build/backend-server [N] [WARM]
# With INSTRUCTIONS_KEEP=<folder>, each workload's callgrind output is kept there, for
# callgrind_annotate.
set -euo pipefail

if [ "${INSTRUCTIONS_INSIDE:-}" != 1 ]; then
  exec unshare --map-root-user --net env INSTRUCTIONS_INSIDE=1 "$0" "$@"
fi
server="$(realpath "$1")"
count="${2:-2000}"
warm="${3:-200}"
ip link set lo up

work="$(mktemp -d)"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/backend" "$work/frontend/dist"
python3 - "$work/frontend/dist/index.html" <<'PY'
import hashlib, sys
items = "".join(f"<li>Item {i}: {hashlib.sha256(str(i).encode()).hexdigest()[:16]}</li>\n"
                for i in range(30))
page = ('<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        '<title>Validity</title>\n<script type="module" src="/assets/app.js"></script>\n'
        '<link rel="stylesheet" href="/assets/style.css">\n</head>\n<body>\n<div id="app"></div>\n'
        f'<noscript><ul>\n{items}</ul></noscript>\n</body>\n</html>\n')
open(sys.argv[1], "w").write(page)
PY
# A version at rest (its status-change time too, so sleep past the settling time): its bytes
# are kept in memory, as a deployed page's are.
touch -d '2024-01-01 00:00:00' "$work/frontend/dist/index.html"
sleep 3

(cd "$work/backend" && exec valgrind --tool=callgrind --callgrind-out-file="$work/counts.%p" \
  "$server" >/dev/null 2>"$work/valgrind.log") &
pid=$!
for _ in $(seq 300); do
  if (exec 3<>/dev/tcp/127.0.0.1/4444) 2>/dev/null; then break; fi
  sleep 0.1
done

measure() {  # name, request (\r\n as escapes; LAST_MODIFIED: the page's Last-Modified)
  python3 - "$warm" "$count" "$2" "$pid" "$work" "$1" <<'PY'
import glob, os, shutil, socket, subprocess, sys
warm, count, template, pid, work, name = sys.argv[1:]
warm, count = int(warm), int(count)
s = socket.create_connection(("127.0.0.1", 4444))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
buffer = b""

def exchange(request):
    global buffer
    s.sendall(request)
    while b"\r\n\r\n" not in buffer:
        buffer += s.recv(65536)
    head, _, buffer = buffer.partition(b"\r\n\r\n")
    fields = dict(line.split(b": ", 1) for line in head.split(b"\r\n")[1:])
    length = int(fields.get(b"Content-Length", b"0"))
    status = head.split(b" ", 2)[1]
    if status == b"304":
        length = 0
    while len(buffer) < length:
        buffer += s.recv(65536)
    buffer = buffer[length:]
    return status, fields

first_status, fields = exchange(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
template = template.replace("LAST_MODIFIED", fields[b"Last-Modified"].decode())
request = template.encode().decode("unicode_escape").encode()
for _ in range(warm):
    status, _ = exchange(request)
subprocess.run(["callgrind_control", "--zero", pid], check=True, capture_output=True)
for _ in range(count):
    status, _ = exchange(request)
before = set(glob.glob(f"{work}/counts.{pid}.*"))
subprocess.run(["callgrind_control", "--dump=" + name, pid], check=True, capture_output=True)
s.close()
(dump,) = set(glob.glob(f"{work}/counts.{pid}.*")) - before
if os.environ.get("INSTRUCTIONS_KEEP"):  # a folder for callgrind_annotate
    shutil.copy(dump, os.path.join(os.environ["INSTRUCTIONS_KEEP"], f"callgrind.{name}"))
total = next(int(line.split()[1]) for line in open(dump)
             if line.startswith(("summary:", "totals:")))
print(f"{name:14s} {status.decode()}  {total / count:8.0f} instructions per request")
PY
}
measure index 'GET / HTTP/1.1\r\nHost: x\r\n\r\n'
measure not-modified 'GET / HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: LAST_MODIFIED\r\n\r\n'
measure json-post 'POST /handleValidity HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}'
measure browser 'GET / HTTP/1.1\r\nHost: localhost:4444\r\nConnection: keep-alive\r\nCache-Control: max-age=0\r\nsec-ch-ua: "Chromium";v="156", "Not)A;Brand";v="24"\r\nsec-ch-ua-mobile: ?0\r\nsec-ch-ua-platform: "Linux"\r\nUpgrade-Insecure-Requests: 1\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nAccept-Language: en-US,en;q=0.9\r\n\r\n'
measure preflight 'OPTIONS /handleValidity HTTP/1.1\r\nHost: x\r\nOrigin: http://localhost:5173\r\nAccess-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n\r\n'

