#!/usr/bin/env python3
"""Deploys replayed under traffic: tags that last, and final answers soon after.

Usage: deploy_replay.py BACKEND_SERVER, as root of a network namespace of its own (see
run-isolated.sh). One instance serves a build of 36 files; a client polls every file all
along, each time with a conditional request carrying the tags from before the deploys and
with a plain one. The build is deployed again, identical, in five ways: `cp -a` over the
served files, `rm -rf dist && cp -a`, `chmod -R a+rX`, a plain `cp -r` (new modification
times), and a restart. Checked:

- every conditional request with the tags from before gets a 304, from the first request
  after each deploy; while a deploy command runs, anything else it gets is provisional
  (no-cache, a weak tag) or, while `rm -rf` has taken the files away, a 404 (or for a
  directory whose index page is not copied back yet, its listing);
- no answer is final (a strong tag, a year, an encoded form) before its bytes are whole,
  and every answer's tag goes with one body only, throughout;
- the time from each deploy until every answer is final again is printed;
- two same-size edits in place that keep the modification time, 10 ms apart, get different
  tags and no 304 across them, for a small file and for one above the hashing bound;
- a new build with a visitor soon after its copy and another 1.5 s later: how many of the
  second visitor's answers were final is printed, and every answer becomes final;
- a file appended every 50 ms for 2 s, and a large file copied at 10 MB/s, never get a year
  or an encoded form while being written, and get both once done and rested.

Passes when every check holds and the instance exits with status 0. Exits 77 (skipped) when
namespaces are missing, unless support/must_run.py says the test must run, where that fails.
"""
import hashlib
import math
import re
import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from support.checks import Collected, words
from support.instances import Instance, require_namespaces
from support.source_bounds import BACKEND, bound
from support.waiting import wait_until


def hashing_bound():
    """kMaxHashedFileBytes, a product in its header (16 * 1024 * 1024)."""
    text = (BACKEND / "http" / "files" / "file_bounds.hpp").read_text()
    factors = re.search(r"kMaxHashedFileBytes\s*=\s*([0-9 *]+);", text).group(1).split("*")
    return math.prod(int(factor) for factor in factors)


SERVER = os.path.abspath(sys.argv[1])
REST = bound("kFineSettleTime") / 1000  # seconds a fine-stamped version rests
HASHED = hashing_bound()
OLD = 1_600_000_000  # modification time of the build's files
YEAR = "public, max-age=31536000, immutable"
FINAL_WITHIN = 20  # seconds: a bound on the wait, not a measure of speed

collected = Collected()
check = collected.check




def fingerprint(n):
    """A Vite 5 content hash of 8 base64url characters, the `n`th."""
    return f"B{n % 10}x9kQ{chr(97 + n)}z"


def make_build(build, seed=0):
    """A front-end build of 36 files: a page, fingerprinted scripts, styles and source maps,
    unhashed files, images. Returns path -> (bytes, expected final Content-Encoding,
    expected final Cache-Control)."""
    files = {"/": ("<!doctype html><title>app</title>" + words(400, seed + 1)).encode()}
    for i in range(12):
        files[f"/assets/chunk{i}-{fingerprint(i)}.js"] = words(2000 + 900 * i,
                                                              seed + 10 + i).encode()
    for i in range(6):
        files[f"/assets/style{i}-{fingerprint(20 + i)}.css"] = ("body{margin:0}" + words(700, seed + 30 + i)).encode()
    for i in range(6):
        files[f"/assets/chunk{i}-{fingerprint(i)}.js.map"] = ('{"version":3,"mappings":"' +
                                                        words(3000, seed + 40 + i) + '"}').encode()
    for i in range(5):
        files[f"/img/photo{i}.png"] = b"\x89PNG\r\n\x1a\n" + hashlib.sha256(
            str(i + seed).encode()).digest() * (64 + 16 * i)
    for name in ("robots.txt", "manifest.json", "favicon.svg", "sw.js", "about.txt",
                 "tiny.txt"):
        files["/" + name] = (words(30 if name == "tiny.txt" else 500, seed + len(name))).encode()
    expected = {}
    for path, data in files.items():
        disk = os.path.join(build, "index.html" if path == "/" else path[1:])
        os.makedirs(os.path.dirname(disk), exist_ok=True)
        with open(disk, "wb") as f:
            f.write(data)
        os.utime(disk, (OLD, OLD))
        encoding = None if path.endswith(".png") or path == "/tiny.txt" else "br"
        # A source map is named after its script, not by its own bytes: no year.
        named_by_content = path.startswith("/assets/") and not path.endswith(".map")
        control = "no-cache" if path == "/" else YEAR if named_by_content else None
        expected[path] = (data, encoding, control)
    return expected


class Client:
    """One keep-alive connection, made again after any failure."""

    def __init__(self, host):
        self.host = host
        self.connection = None

    def get(self, path, headers):
        for attempt in range(2):
            try:
                if self.connection is None:
                    self.connection = http.client.HTTPConnection(self.host, 4444, timeout=10)
                self.connection.request("GET", path, headers=headers)
                response = self.connection.getresponse()
                body = response.read()
                return response.status, {k.lower(): v for k, v in response.getheaders()}, body
            except (OSError, http.client.HTTPException):
                if self.connection:
                    self.connection.close()
                self.connection = None
                if attempt == 1:
                    return None, {}, b""
                time.sleep(0.05)


def provisional(headers):
    return headers.get("etag", "").startswith("W/") and headers.get("cache-control") == "no-cache"


def listing(path, headers):
    """A directory's listing: what its URL answers while its index page is missing, as it is
    for a moment while a deploy removes the tree and copies it anew."""
    return path.endswith("/") and "etag" not in headers and headers.get("cache-control") == "no-cache"


class TagBook:
    """Every tag seen with the digest of the body it came with (decoded or not, per coding):
    one tag, one body."""

    def __init__(self):
        self.bodies = {}
        self.lock = threading.Lock()

    def saw(self, path, headers, body):
        tag = headers.get("etag")
        if tag is None:
            return
        key = (tag, headers.get("content-encoding"))
        digest = hashlib.sha256(body).hexdigest()
        with self.lock:
            first = self.bodies.setdefault(key, (path, digest))
        check(first == (path, digest), f"{path}: tag {tag} came with other bytes than on "
                                       f"{first[0]}")


class Poller(threading.Thread):
    """Asks for every file in turn, conditionally with the tags from before and plainly,
    until stopped; records what breaks the rules and when every answer is final."""

    def __init__(self, host, expected, tags, book):
        super().__init__(daemon=True)
        self.client = Client(host)
        self.expected, self.tags, self.book = expected, tags, book
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.deploying = None  # the deploy command under way, if any
        self.gone = False  # its files, or the server, may be gone meanwhile
        self.all_final_at = None  # when a whole round was final, after the last mark
        self.cycles = 0
        self.not_final = {}  # path -> its last answer that was not final, for the report

    def mark(self, deploying=None, gone=False):
        with self.lock:
            self.deploying, self.gone = deploying, gone
            self.all_final_at = None

    def run(self):
        while not self.stopping.is_set():
            round_final = True
            started = time.monotonic()
            for path, (data, encoding, control) in self.expected.items():
                with self.lock:
                    deploying, gone = self.deploying, self.gone
                fields = {"Accept-Encoding": "br", "If-None-Match": ", ".join(self.tags[path])}
                status, headers, body = self.client.get(path, fields)
                if status != 304:
                    allowed = deploying is not None and (
                        (status == 200 and provisional(headers)) or
                        (status in (404, None) and gone) or
                        (status == 200 and gone and listing(path, headers)))
                    check(allowed, f"{path} with the tags from before, "
                                   f"{deploying or 'between deploys'}: status {status}, "
                                   f"{headers.get('etag')}, {headers.get('cache-control')}")
                if status == 200:
                    self.book.saw(path, headers, body)
                status, headers, body = self.client.get(path, {"Accept-Encoding": "br"})
                if status == 200:
                    self.book.saw(path, headers, body)
                    if headers.get("content-encoding") is None and not (
                            deploying is not None and gone and listing(path, headers)):
                        whole = not headers.get("etag", "W/").startswith("W/")
                        check(body == data if whole else data.startswith(body),
                              f"{path}: a body other than the file's ({headers.get('etag')})")
                final = (status == 200 and headers.get("etag") in self.tags[path] and
                         headers.get("content-encoding") == encoding and
                         headers.get("cache-control") == control)
                if not final:
                    self.not_final[path] = (status, headers.get("etag"),
                                            headers.get("content-encoding"),
                                            headers.get("cache-control"))
                    check(not headers.get("cache-control") == YEAR or
                          not headers.get("etag", "W/").startswith("W/"),
                          f"{path}: a year on a weak tag")
                round_final = round_final and final
            with self.lock:
                self.cycles += 1
                if round_final and self.all_final_at is None:
                    self.all_final_at = started


def settle_tags(host, expected):
    """path -> the strong tags of its final answers (identity and, where made, brotli)."""
    client = Client(host)
    tags = {}
    for path, (data, encoding, control) in expected.items():
        answer = {}

        def final():
            status, headers, body = client.get(path, {"Accept-Encoding": encoding or "identity"})
            answer.update(status=status, headers=headers)
            return (status == 200 and headers.get("content-encoding") == encoding and
                    not headers.get("etag", "W/").startswith("W/"))

        if not check(wait_until(final, FINAL_WITHIN), f"{path}: never final: {answer}"):
            continue
        tags[path] = [answer["headers"]["etag"]]
        check(answer["headers"].get("cache-control") == control,
              f"{path}: Cache-Control {answer['headers'].get('cache-control')}, not {control}")
        if encoding:
            status, headers, body = client.get(path, {"Accept-Encoding": "identity"})
            check(status == 200 and body == data and not headers["etag"].startswith("W/"),
                  f"{path}: identity {status} {headers.get('etag')}")
            tags[path].append(headers["etag"])
    return tags


def replay(poller, name, command, gone=False):
    """Runs `command` as a deploy under the poller's traffic; returns seconds until a whole
    polling round was final after it ended."""
    poller.mark(deploying=name, gone=gone)
    began = time.monotonic()
    command()
    ended = time.monotonic()
    poller.mark()
    # A round that began after the deploy ended and was final all through.
    done = wait_until(lambda: poller.all_final_at is not None, FINAL_WITHIN)
    check(done, f"{name}: not every answer final within {FINAL_WITHIN} s: "
                f"{list(poller.not_final.items())[:3]}")
    final = (poller.all_final_at - began) if done else float("nan")
    print(f"{name}: took {ended - began:.3f} s, every answer final {final:.3f} s after it "
          f"began (polling rounds of 72 requests)", flush=True)
    return final


def copy_in_place(build, dist):
    subprocess.run(["cp", "-a", build + "/.", dist], check=True, timeout=30)


def plain_copy(build, dist):
    subprocess.run(["cp", "-r", build + "/.", dist], check=True, timeout=30)


def check_sparse_visitors(host, work, dist):
    """A new build (other bytes) copied in place, a visitor soon after and another 1.5 s
    later, no one else: the forms are made from the first sight of each file, not from a
    request after it rested, so the second visitor finds them. Prints how many of the second
    visitor's answers were final; checks that every answer becomes final."""
    build = os.path.join(work, "build2")
    expected = make_build(build, seed=100)
    began = time.monotonic()
    copy_in_place(build, dist)
    client = Client(host)
    time.sleep(max(0.0, began + 0.1 - time.monotonic()))
    for path in expected:
        client.get(path, {"Accept-Encoding": "br"})
    time.sleep(max(0.0, began + 1.5 - time.monotonic()))
    final = 0
    for path, (data, encoding, control) in expected.items():
        status, headers, body = client.get(path, {"Accept-Encoding": "br"})
        final += (status == 200 and headers.get("content-encoding") == encoding and
                  headers.get("cache-control") == control and
                  not headers.get("etag", "W/").startswith("W/"))
    print(f"a new build: {final} of {len(expected)} answers to a second visitor 1.5 s after "
          f"the copy were final", flush=True)
    tags = settle_tags(host, expected)
    check(len(tags) == len(expected), "a new build: not every answer became final")


def edit_in_place(path, offset, byte, keep_mtime_ns):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(byte)
    os.utime(path, ns=(keep_mtime_ns, keep_mtime_ns))


def check_same_size_edits(host, dist, name, size):
    """Two same-size edits that keep the modification time, 10 ms apart: different tags and
    no 304 across them, neither while the file rests nor after."""
    path = os.path.join(dist, name)
    with open(path, "wb") as f:
        f.write(b"a" * size)
    os.utime(path, ns=(OLD * 10**9, OLD * 10**9))
    client = Client(host)
    edit_in_place(path, size // 2, b"b", OLD * 10**9)
    status, headers, body = client.get("/" + name, {"Range": "bytes=0-0"} if size > HASHED else {})
    first = headers.get("etag")
    time.sleep(0.01)
    edit_in_place(path, size // 2, b"c", OLD * 10**9)
    check(first is not None, f"{name}: no tag for the first edit ({status})")
    status, headers, body = client.get("/" + name, {"If-None-Match": first})
    second = headers.get("etag")
    check(status == 200 and second not in (None, first) and body[size // 2:size // 2 + 1] == b"c",
          f"{name} ({size} B): second edit with the first's tag {first}: {status} {second}")
    time.sleep(REST + 0.2)
    status, headers, _ = client.get("/" + name, {"If-None-Match": f"{first}, {second}"})
    strong = headers.get("etag", "")
    check(status == 304 and not strong.startswith("W/") and second.endswith(strong),
          f"{name}: rested, {status} with tag {strong} after {second}")
    status, headers, _ = client.get("/" + name, {"If-None-Match": first})
    check(status == 200, f"{name}: rested, the first edit's tag {first} gets {status}")
    print(f"{name} ({size} B): {first} then {second}, rested {strong}", flush=True)


def watch(host, path, until):
    """Answers to `path` until `until` is set: (status, headers, body) in order."""
    client = Client(host)
    seen = []
    while not until.is_set():
        seen.append(client.get(path, {"Accept-Encoding": "br", "Range": "bytes=0-1023"}
                               if "video" in path else {"Accept-Encoding": "br"}))
        time.sleep(0.01)
    return seen


def check_being_written(host, dist, book):
    """A file appended every 50 ms for 2 s, and a large file copied at 10 MB/s: no year, no
    encoded form, and a tag for one body only while being written; both once done."""
    cases = (("assets/grow-G7d2mQ9x.js", 40, lambda i: words(300, i).encode(), 0.05),
             ("assets/video-V7d2mQ9x.bin", 160, lambda i: os.urandom(128 * 1024), 0.0125))
    for name, writes, piece, pause in cases:
        path = os.path.join(dist, name)
        done = threading.Event()
        seen = []
        watcher = threading.Thread(target=lambda: seen.extend(watch(host, "/" + name, done)))
        written = b""
        with open(path, "wb") as f:
            watcher.start()
            for i in range(writes):
                chunk = piece(i)
                f.write(chunk)
                f.flush()
                written += chunk
                time.sleep(pause)
        done.set()
        watcher.join(timeout=30)
        answers = [a for a in seen if a[0] in (200, 206)]
        check(len(answers) > 10, f"{name}: {len(answers)} answers while being written")
        for status, headers, body in answers:
            control = headers.get("cache-control", "")
            check("immutable" not in control and "content-encoding" not in headers and
                  provisional(headers),
                  f"{name} while being written: {status}, {headers.get('etag')}, {control}, "
                  f"{headers.get('content-encoding')}")
            check(written.startswith(body), f"{name} while being written: bytes not the file's")
            if status == 200:
                book.saw("/" + name, headers, body)
        encoded = name.endswith(".js")

        def final():
            status, headers, body = Client(host).get("/" + name, {"Accept-Encoding": "br"})
            return (status == 200 and headers.get("cache-control") == YEAR and
                    not headers.get("etag", "W/").startswith("W/") and
                    (headers.get("content-encoding") == "br") == encoded and
                    (encoded or body == written))

        check(wait_until(final, FINAL_WITHIN), f"{name}: never final once written")
        print(f"{name}: {len(answers)} answers while being written, all provisional",
              flush=True)


def main():
    require_namespaces(("cp", "chmod"))

    work = tempfile.mkdtemp(prefix="deploy-replay-")
    build = os.path.join(work, "build")
    expected = make_build(build)
    os.makedirs(os.path.join(work, "a", "backend"))
    dist = os.path.join(work, "a", "frontend", "dist")
    os.makedirs(os.path.dirname(dist))
    subprocess.run(["cp", "-a", build, dist], check=True)
    instance = None
    try:
        instance = Instance(1, SERVER, os.path.join(work, "a", "backend"), work)
        instance.start()
        tags = settle_tags(instance.address, expected)
        if len(tags) != len(expected):
            raise RuntimeError("the first deploy never became final")
        book = TagBook()
        poller = Poller(instance.address, expected, tags, book)
        poller.start()
        check(wait_until(lambda: poller.all_final_at is not None, FINAL_WITHIN),
              "not final before the deploys")

        times = {}

        def remove_and_copy():
            shutil.rmtree(dist)
            subprocess.run(["cp", "-a", build, dist], check=True, timeout=30)

        def restart():
            instance.stop()
            instance.start()

        times["cp -a over the files"] = replay(poller, "cp -a over the files",
                                               lambda: copy_in_place(build, dist))
        times["rm -rf && cp -a"] = replay(poller, "rm -rf && cp -a", remove_and_copy,
                                          gone=True)
        times["chmod -R a+rX"] = replay(
            poller, "chmod -R a+rX",
            lambda: subprocess.run(["chmod", "-R", "a+rX", dist], check=True, timeout=30))
        times["cp -r (new times)"] = replay(poller, "cp -r (new times)",
                                            lambda: plain_copy(build, dist))
        times["restart"] = replay(poller, "restart", restart, gone=True)
        poller.stopping.set()
        poller.join(timeout=30)
        print(f"{poller.cycles} polling rounds; every answer final after each deploy within "
              f"{max(times.values()):.3f} s", flush=True)

        check_sparse_visitors(instance.address, work, dist)
        check_same_size_edits(instance.address, dist, "assets/same-S7d2mQ9x.js", 20000)
        check_same_size_edits(instance.address, dist, "big.bin", HASHED + 4096)
        check_being_written(instance.address, dist, book)
        instance.stop()
        for status, seconds in instance.exits:
            check(status == 0, f"the instance exited with {status}")
        for problem in instance.output_problems:
            check(False, f"the instance wrote {problem}")
    finally:
        if instance:
            instance.close()

    shutil.rmtree(work, ignore_errors=True)
    return collected.report()


sys.exit(main())
