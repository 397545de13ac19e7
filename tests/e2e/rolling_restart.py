#!/usr/bin/env python3
"""A rolling restart behind nginx loses no request.

Usage: rolling_restart.py BACKEND_SERVER, as root of a network namespace of its own (see
run-isolated.sh). Three instances of the executable run in three network namespaces made
here, each joined to this one by a veth pair (10.200.N.1 here, 10.200.N.2 there); nginx in
this namespace balances over them with keep-alive connections and retries connection errors
on the next instance. Checked clients send JSON POSTs, file GETs checked by CRC, ranges,
conditional GETs answered 304 and large downloads through nginx, while each instance in turn
gets SIGTERM, is waited for, and is started again.

Passes when every answer was right, every instance exited with status 0 within the grace
bound, and every kind of request was sent. Exits 77 (skipped) when nginx or namespaces are
missing, unless support/must_run.py says the test must run, where that fails.
"""
import http.client
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from support.instances import GRACE, Instance, missing, nginx_config
from support.waiting import accepts, wait_until

SERVER = os.path.abspath(sys.argv[1])
INSTANCES = 3
LB_PORT = 8080
ACCEPTED = b'{"message":"*********************"}\n'
OLD = 1_600_000_000  # modification time of the files served
OLD_DATE = "Sun, 13 Sep 2020 12:26:40 GMT"


work = tempfile.mkdtemp(prefix="rolling-")
dist = os.path.join(work, "frontend", "dist")
os.makedirs(os.path.join(work, "backend"))
os.makedirs(dist)
FILES = {}
for name, size in [("small.txt", 700), ("page.html", 30_000), ("medium.bin", 1 << 20),
                   ("large.bin", 48 << 20)]:
    data = os.urandom(size)
    FILES[name] = data
    path = os.path.join(dist, name)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (OLD, OLD))
LARGE_CRC = zlib.crc32(FILES["large.bin"])


NGINX_HTTP = """
  upstream instances {{
{servers}
    keepalive 32;
  }}
  server {{
    listen 127.0.0.1:{port};
    location / {{
      proxy_pass http://instances;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      # Connection errors (refused, closed or reset before an answer) go to the next
      # instance. A stopping instance closes its idle keep-alive connections, and one may
      # close just as nginx sends a request on it; nginx repeats only idempotent requests
      # unless told otherwise, and POST /handleValidity only checks its body, so it may be
      # repeated too.
      proxy_next_upstream error timeout non_idempotent;
      proxy_connect_timeout 2s;
      # The client's pace reaches the instance: a download is still in flight when it stops.
      proxy_buffering off;
    }}
  }}
"""


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.sent = {}
        self.failures = []

    def record(self, kind, problem):
        with self.lock:
            self.sent[kind] = self.sent.get(kind, 0) + 1
            if problem:
                self.failures.append(f"{kind}: {problem}")


def check_request(connection, kind):
    """Sends one request of `kind`; returns what was wrong with the answer, or None."""
    if kind == "json-post":
        connection.request("POST", "/handleValidity", body=b'{"a":[1,2,{"b":null}]}',
                           headers={"Content-Type": "application/json"})
        expected_status, expected = 200, ACCEPTED
    elif kind == "json-invalid":
        connection.request("POST", "/handleValidity", body=b'{"a":',
                           headers={"Content-Type": "application/json"})
        expected_status, expected = 400, b"Invalid json input\n"
    elif kind == "file":
        name = random.choice(["small.txt", "page.html", "medium.bin"])
        connection.request("GET", "/" + name)
        expected_status, expected = 200, FILES[name]
    elif kind == "range":
        connection.request("GET", "/medium.bin", headers={"Range": "bytes=1000-4999"})
        expected_status, expected = 206, FILES["medium.bin"][1000:5000]
    elif kind == "not-modified":
        connection.request("GET", "/page.html", headers={"If-Modified-Since": OLD_DATE})
        expected_status, expected = 304, b""
    else:  # large, read at a client's pace of about 20 MiB/s
        connection.request("GET", "/large.bin")
        response = connection.getresponse()
        crc, size = 0, 0
        while chunk := response.read(1 << 20):
            crc, size = zlib.crc32(chunk, crc), size + len(chunk)
            time.sleep(0.05)
        if response.status != 200 or size != len(FILES["large.bin"]) or crc != LARGE_CRC:
            return f"status {response.status}, {size} bytes, CRC {crc:08x}"
        return None
    response = connection.getresponse()
    body = response.read()
    if response.status != expected_status or zlib.crc32(body) != zlib.crc32(expected):
        return f"status {response.status}, {len(body)} bytes: {body[:80]!r}"
    return None


def client(kinds, tally, stop):
    connection = http.client.HTTPConnection("127.0.0.1", LB_PORT, timeout=30)
    while not stop.is_set():
        kind = random.choice(kinds)
        try:
            problem = check_request(connection, kind)
        except (OSError, http.client.HTTPException) as error:
            problem = f"{type(error).__name__}: {error}"
        tally.record(kind, problem)
        if problem:
            connection.close()
            connection = http.client.HTTPConnection("127.0.0.1", LB_PORT, timeout=30)
    connection.close()


def main():
    nginx_path = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.access(nginx_path, os.X_OK):
        missing("nginx is not installed (Debian package nginx-light)")
    for tool in ("unshare", "nsenter", "ip"):
        if not shutil.which(tool):
            missing(f"{tool} is not installed")
    if os.geteuid() != 0 or subprocess.run(["unshare", "--net", "true"]).returncode != 0:
        missing("network namespaces cannot be made here")

    instances = []
    nginx = None
    try:
        for number in range(1, INSTANCES + 1):
            instances.append(Instance(number, SERVER, os.path.join(work, "backend"), work))
            instances[-1].start()
        servers = "\n".join(f"    server {i.address}:4444 max_fails=1 fail_timeout=2s;"
                            for i in instances)
        with open(os.path.join(work, "nginx.conf"), "w") as f:
            f.write(nginx_config(work, NGINX_HTTP.format(servers=servers, port=LB_PORT)))
        nginx = subprocess.Popen([nginx_path, "-p", work, "-c", os.path.join(work, "nginx.conf")],
                                 stderr=subprocess.DEVNULL)
        if not wait_until(lambda: accepts("127.0.0.1", LB_PORT), 10):
            raise RuntimeError("nginx did not start")

        tally, stop = Tally(), threading.Event()
        mixed = ["json-post", "json-invalid", "file", "range", "not-modified"]
        threads = [threading.Thread(target=client, args=(mixed, tally, stop)) for _ in range(6)]
        threads += [threading.Thread(target=client, args=(["large"], tally, stop))
                    for _ in range(3)]
        started = time.monotonic()
        for thread in threads:
            thread.start()
        time.sleep(2)
        for instance in instances:
            instance.stop()
            instance.start()
            time.sleep(3)  # traffic reaches the new instance before the next one stops
        time.sleep(1)
        stop.set()
        for thread in threads:
            thread.join(timeout=60)
        elapsed = time.monotonic() - started
        for instance in instances:
            instance.stop()
    finally:
        if nginx:
            nginx.send_signal(signal.SIGQUIT)
            try:
                nginx.wait(timeout=10)
            except subprocess.TimeoutExpired:
                nginx.kill()
        for instance in instances:
            instance.close()

    total = sum(tally.sent.values())
    print(f"{total} requests in {elapsed:.1f} s: " +
          ", ".join(f"{kind} {count}" for kind, count in sorted(tally.sent.items())))
    print(f"failed: {len(tally.failures)}")
    for failure in tally.failures[:20]:
        print(f"  {failure}")
    ok = not tally.failures and set(tally.sent) == set(mixed + ["large"])
    for instance in instances:
        figures = ", ".join(f"status {status} after {seconds:.2f} s" for status, seconds in
                            instance.exits)
        print(f"instance {instance.number}: {figures}")
        for status, seconds in instance.exits:
            ok = ok and status == 0 and seconds < GRACE + 5
        for problem in instance.output_problems:
            print(f"instance {instance.number} wrote {problem}")
            ok = False
    if any(thread.is_alive() for thread in threads):
        print("a client did not finish")
        ok = False
    if tally.failures:
        with open(os.path.join(work, "nginx-error.log")) as f:
            print("nginx's error log:\n" + f.read()[-3000:])
    print("PASS" if ok else "FAIL", flush=True)
    shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


sys.exit(main())
