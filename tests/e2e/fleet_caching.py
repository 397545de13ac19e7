#!/usr/bin/env python3
"""Caches in front of a fleet of replicas keep working.

Usage: fleet_caching.py BACKEND_SERVER, as root of a network namespace of its own (see
run-isolated.sh). Two instances run in network namespaces of their own: A serves a `cp -a`
copy of one build, B a plain `cp` copy (new inodes and modification times). Checked:

- every file's entity-tag is the same on A and B, for its own bytes and for its brotli form
  (or its precompressed gzip sibling), and a conditional request with A's tag gets a 304
  from B, and B's from A;
- after B restarts, A's tags still get 304s from B, brotli forms included, before B has made
  any form again; likewise after `chmod -R a+rX` and after an identical redeploy
  (`rm -rf dist; cp -a build dist`);
- other bytes of the same size under the same modification time get another tag;
- Cache-Control: a year for fingerprinted assets, no-cache for pages, nothing for others;
- nginx with proxy_cache in front of A does not keep the provisional identity answer to a
  brotli request, and serves the brotli form once A has made it;
- a 50 MB file served and then deleted is closed by A within the sweep bound, with no
  request naming it again.

Passes when every check holds and both instances exit with status 0. Exits 77 (skipped) when
nginx or namespaces are missing, unless support/must_run.py says the test must run, where that fails.
"""
import gzip
import http.client
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from support.checks import Collected, words
from support.instances import Instance, missing, nginx_config, require_namespaces
from support.waiting import accepts, wait_until

SERVER = os.path.abspath(sys.argv[1])
# kOpenFileSweepPeriod in backend/http/files/file_bounds.hpp, plus the loop's one-second
# tick and a second for the test's own polling.
SWEEP_BOUND = 10 + 2
# kSettleTime in backend/http/files/version/file_version.hpp (the longest rest, for file systems that
# stamp whole seconds), plus half a second: a file changed more recently may still be being
# written, and is weakly tagged, never kept a year, until it has rested. Each change below is
# a deploy finished this long before it is checked.
SETTLE = 2 + 0.5
CACHE_PORT = 8081
OLD = 1_600_000_000  # modification time of the build's files
YEAR = "public, max-age=31536000, immutable"

collected = Collected()
check = collected.check




def make_build(build):
    """A small front-end build: a page, fingerprinted and plain assets, a precompressed
    sibling, an image. Returns the paths to check, with the coding each ends up in when a
    client accepts it ("br" made by the server, "gzip" from the sibling, None for none)."""
    files = {
        "index.html": ("<!doctype html><title>app</title>" + words(400, 1)).encode(),
        "assets/index-B3x9kQ1z.js": words(9000, 2).encode(),
        "assets/style.css": ("body{margin:0}" + words(900, 3)).encode(),
        "static/js/main.3f2a9c1e.chunk.js": words(5000, 4).encode(),
        "logo.png": b"\x89PNG\r\n\x1a\n" + bytes((i * 131 + 7) % 251 for i in range(4000)),
    }
    files["static/js/main.3f2a9c1e.chunk.js.gz"] = gzip.compress(
        files["static/js/main.3f2a9c1e.chunk.js"], mtime=0)
    for name, data in files.items():
        path = os.path.join(build, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (OLD, OLD))
    return {"/": "br", "/assets/index-B3x9kQ1z.js": "br", "/assets/style.css": "br",
            "/static/js/main.3f2a9c1e.chunk.js": "gzip", "/logo.png": None}


def plain_copy(source, target):
    """`cp` of every file in name order, as a deploy script does: new inodes and times, and a
    sibling copied after its file."""
    for directory, _, names in sorted(os.walk(source)):
        relative = os.path.relpath(directory, source)
        os.makedirs(os.path.join(target, relative), exist_ok=True)
        for name in sorted(names):
            subprocess.run(["cp", os.path.join(directory, name),
                            os.path.join(target, relative, name)], check=True, timeout=10)


def request(host, path, headers=None, port=4444):
    connection = http.client.HTTPConnection(host, port, timeout=10)
    try:
        connection.request("GET", path, headers=headers or {})
        response = connection.getresponse()
        body = response.read()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, body
    finally:
        connection.close()


def accept(coding):
    """Request fields of a client that accepts `coding` (None: identity only)."""
    return {"Accept-Encoding": coding} if coding else {"Accept-Encoding": "identity"}


def final_answer(host, path, coding):
    """The answer in `coding` once the instance has made it; None when it never came."""
    answer = None

    def ready():
        nonlocal answer
        answer = request(host, path, accept(coding))
        return answer[0] == 200 and answer[1].get("content-encoding") == coding

    return answer if wait_until(ready, 20) else None


def tags_of(instance, paths):
    """(path, coding) -> (tag, headers) on `instance`, for identity and the coding each path
    ends up in."""
    tags = {}
    for path, coding in paths.items():
        status, headers, _ = request(instance.address, path, accept(None))
        check(status == 200, f"{path}: identity status {status} from instance "
                             f"{instance.number}")
        tags[(path, None)] = (headers.get("etag"), headers)
        if coding:
            answer = final_answer(instance.address, path, coding)
            if check(answer is not None, f"{path}: no {coding} form from instance "
                                         f"{instance.number}"):
                tags[(path, coding)] = (answer[1].get("etag"), answer[1])
    return tags


def check_not_modified(instance, tags, when):
    for (path, coding), (tag, _) in tags.items():
        status, headers, _ = request(instance.address, path,
                                     dict(accept(coding), **{"If-None-Match": tag}))
        check(status == 304 and headers.get("etag") == tag,
              f"{when}: {path} ({coding or 'identity'}) with {tag}: status {status}, "
              f"tag {headers.get('etag')}")


def check_cache_control(tags):
    expected = {"/": "no-cache", "/assets/index-B3x9kQ1z.js": YEAR, "/assets/style.css": None,
                "/static/js/main.3f2a9c1e.chunk.js": YEAR, "/logo.png": None}
    for (path, coding), (_, headers) in tags.items():
        check(headers.get("cache-control") == expected[path],
              f"{path} ({coding or 'identity'}): Cache-Control {headers.get('cache-control')},"
              f" expected {expected[path]}")


def check_same_size_and_stamp(instance, dist, tags):
    path = os.path.join(dist, "assets", "style.css")
    before = os.stat(path)
    with open(path, "r+b") as f:
        f.seek(100)
        byte = f.read(1)
        f.seek(100)
        f.write(b"X" if byte != b"X" else b"Y")
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    old_tag = tags[("/assets/style.css", None)][0]
    status, headers, _ = request(instance.address, "/assets/style.css",
                                 dict(accept(None), **{"If-None-Match": old_tag}))
    check(status == 200 and headers.get("etag") not in (None, old_tag),
          f"other bytes, same size and stamp: status {status}, tag {headers.get('etag')} "
          f"(was {old_tag})")


NGINX_HTTP = """
  proxy_cache_path {work}/cache levels=1 keys_zone=files:1m;
  server {{
    listen 127.0.0.1:{port};
    location / {{
      proxy_pass http://{upstream}:4444;
      proxy_http_version 1.1;
      proxy_cache files;
      # Answers without Cache-Control are kept, as a CDN keeps them by their age.
      proxy_cache_valid 200 10m;
      add_header X-Cache $upstream_cache_status always;
    }}
  }}
"""


def check_cache_in_front(instance, dist, work):
    """nginx's proxy_cache in front of `instance`: the provisional identity answer to a
    brotli request is not kept; once the form exists, the cache serves and keeps it."""
    nginx_path = shutil.which("nginx") or "/usr/sbin/nginx"
    with open(os.path.join(work, "nginx.conf"), "w") as f:
        f.write(nginx_config(work, NGINX_HTTP.format(work=work, port=CACHE_PORT,
                                                     upstream=instance.address)))
    nginx = subprocess.Popen([nginx_path, "-p", work, "-c", os.path.join(work, "nginx.conf")],
                             stderr=subprocess.DEVNULL)
    try:
        if not check(wait_until(lambda: accepts("127.0.0.1", CACHE_PORT), 10),
                     "nginx did not start"):
            return
        name = "/assets/late-C7d2mQ9x.js"  # a file no request has asked for yet
        content = words(12000, 5).encode()
        with open(dist + name, "wb") as f:
            f.write(content)
        os.utime(dist + name, (OLD, OLD))
        status, headers, body = request("127.0.0.1", name, accept("br"), CACHE_PORT)
        check(status == 200 and "content-encoding" not in headers and body == content,
              f"provisional answer: status {status}, {headers}")
        check("no-cache" in headers.get("cache-control", "") and
              "immutable" not in headers.get("cache-control", ""),
              f"provisional answer: Cache-Control {headers.get('cache-control')}")
        direct = final_answer(instance.address, name, "br")
        if not check(direct is not None, "no brotli form made"):
            return
        status, headers, body = request("127.0.0.1", name, accept("br"), CACHE_PORT)
        check(status == 200 and headers.get("content-encoding") == "br" and body == direct[2],
              f"through the cache, first brotli request: status {status}, "
              f"{headers.get('content-encoding')}, X-Cache {headers.get('x-cache')}")
        # nginx files the answer once its upstream exchange is finalised, which may come just
        # after the client has the last byte: ask again until a HIT, for at most 5 s.
        for _ in range(25):
            status, headers, body = request("127.0.0.1", name, accept("br"), CACHE_PORT)
            if headers.get("x-cache") == "HIT":
                break
            time.sleep(0.2)
        check(status == 200 and headers.get("content-encoding") == "br" and body == direct[2],
              f"through the cache, later brotli request: status {status}, "
              f"{headers.get('content-encoding')}")
        check(headers.get("x-cache") == "HIT" and headers.get("cache-control") == YEAR,
              f"brotli form not kept by the cache: X-Cache {headers.get('x-cache')}, "
              f"Cache-Control {headers.get('cache-control')}")
        status, headers, body = request("127.0.0.1", name, accept(None), CACHE_PORT)
        check(status == 200 and "content-encoding" not in headers and body == content,
              f"identity through the cache: {status}, {headers.get('content-encoding')}")
    finally:
        nginx.send_signal(signal.SIGQUIT)
        try:
            nginx.wait(timeout=10)
        except subprocess.TimeoutExpired:
            nginx.kill()


def open_names(pid):
    names = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            names.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass  # closed meanwhile
    return names


def check_deleted_file_closed(instance, dist):
    path = os.path.join(dist, "big.bin")
    with open(path, "wb") as f:
        for _ in range(50):
            f.write(os.urandom(1 << 20))
    os.utime(path, (OLD, OLD))
    status, _, body = request(instance.address, "/big.bin", accept(None))
    check(status == 200 and len(body) == 50 << 20, f"50 MB file: status {status}")
    pid = instance.process.pid
    held = lambda: any(name.startswith(path) for name in open_names(pid))
    if not check(held(), "the 50 MB file is not held open after it was served"):
        return
    os.unlink(path)
    deleted = time.monotonic()
    closed = wait_until(lambda: not held(), SWEEP_BOUND)
    print(f"deleted 50 MB file closed after {time.monotonic() - deleted:.1f} s")
    check(closed, f"the deleted 50 MB file is still open after {SWEEP_BOUND} s")


def main():
    nginx_path = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.access(nginx_path, os.X_OK):
        missing("nginx is not installed (Debian package nginx-light)")
    require_namespaces(("cp",))

    work = tempfile.mkdtemp(prefix="fleet-")
    build = os.path.join(work, "build")
    paths = make_build(build)
    dists = {}
    for name, copy in (("a", lambda d: subprocess.run(["cp", "-a", build, d], check=True)),
                       ("b", lambda d: plain_copy(build, d))):
        os.makedirs(os.path.join(work, name, "backend"))
        dists[name] = os.path.join(work, name, "frontend", "dist")
        os.makedirs(os.path.dirname(dists[name]))
        copy(dists[name])
    time.sleep(SETTLE)
    a = b = None
    try:
        a = Instance(1, SERVER, os.path.join(work, "a", "backend"), work)
        b = Instance(2, SERVER, os.path.join(work, "b", "backend"), work)
        a.start()
        b.start()
        tags_a, tags_b = tags_of(a, paths), tags_of(b, paths)
        for key, (tag, _) in tags_a.items():
            check(tag is not None and tags_b.get(key, (None,))[0] == tag,
                  f"{key[0]} ({key[1] or 'identity'}): tag {tag} on A, "
                  f"{tags_b.get(key, (None,))[0]} on B")
        print(f"{len(tags_a)} tags compared between a cp -a and a plain cp copy")
        check_cache_control(tags_a)
        check_not_modified(b, tags_a, "B with A's tags")
        check_not_modified(a, tags_b, "A with B's tags")

        b.stop()
        b.start()
        check_not_modified(b, tags_a, "after a restart")
        subprocess.run(["chmod", "-R", "a+rX", dists["b"]], check=True)
        time.sleep(SETTLE)
        check_not_modified(b, tags_a, "after chmod -R")
        shutil.rmtree(dists["b"])
        subprocess.run(["cp", "-a", build, dists["b"]], check=True)
        time.sleep(SETTLE)
        check_not_modified(b, tags_a, "after an identical redeploy")
        check_same_size_and_stamp(b, dists["b"], tags_a)

        check_cache_in_front(a, dists["a"], work)
        check_deleted_file_closed(a, dists["a"])
        a.stop()
        b.stop()
        for instance in (a, b):
            for status, seconds in instance.exits:
                check(status == 0, f"instance {instance.number} exited with {status}")
            for problem in instance.output_problems:
                check(False, f"instance {instance.number} wrote {problem}")
    finally:
        for instance in (a, b):
            if instance:
                instance.close()

    shutil.rmtree(work, ignore_errors=True)
    return collected.report()


sys.exit(main())
