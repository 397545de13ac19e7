#!/usr/bin/env python3
"""From a deploy to every answer final, on a host busy with other work.

Usage: bench/deploy_final.py SERVER BUILD [CPUS] [HOGS]

Starts SERVER in a private network namespace (its port is fixed), on the CPUs CPUS (a
taskset list, default 0-1: a two-core machine) beside HOGS busy processes at the normal
priority (default 0) pinned to the same CPUs, as other work on the host. Copies BUILD (a
front-end's output folder) with `cp -a` into the served folder and polls every file with
`Accept-Encoding: br` until each answer is final: a strong entity-tag, no `no-cache` but on
HTML, and the brotli form wherever the answer varies by coding. Prints the time from the
copy to the first round all final, and how many files were final at 1 s. Three runs, the
median printed with the others. Take `flock /tmp/bench.lock` around a run.
"""
import http.client
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import private_net

LIMIT = 60  # seconds a run may take
STAMP_TAG = re.compile(r'"L[0-9a-f]+\.[0-9a-f]+')  # with or without a coding's suffix


def final(headers):
    tag = headers.get("etag", "W/")
    html = headers.get("content-type", "").startswith("text/html")
    # Weak, or made from stamps ("L<size>.<time>", as builds before content tags from the
    # first answer gave while a file rested).
    if tag.startswith("W/") or STAMP_TAG.match(tag):
        return False
    if headers.get("cache-control") == "no-cache" and not html:
        return False
    return "vary" not in headers or headers.get("content-encoding") == "br"


def run_once(server, build, cpus, work):
    dist = os.path.join(work, "frontend", "dist")
    shutil.rmtree(os.path.join(work, "frontend"), ignore_errors=True)
    os.makedirs(os.path.join(work, "frontend"))
    os.makedirs(os.path.join(work, "backend"), exist_ok=True)
    os.makedirs(dist)
    process = subprocess.Popen(["taskset", "-c", cpus, server],
                               cwd=os.path.join(work, "backend"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        private_net.wait_for_server()
        shutil.rmtree(dist)
        began = time.monotonic()
        subprocess.run(["cp", "-a", build, dist], check=True, timeout=30)
        paths = []
        for directory, _, names in os.walk(dist):
            for name in names:
                relative = "/" + os.path.relpath(os.path.join(directory, name), dist)
                # An index page's URL is its directory's.
                paths.append(relative[:-len("index.html")] if name == "index.html" else relative)
        client = http.client.HTTPConnection("127.0.0.1", 4444, timeout=30)
        at_one_second = None
        while time.monotonic() - began < LIMIT:
            done = 0
            for path in paths:
                client.request("GET", path, headers={"Accept-Encoding": "br"})
                response = client.getresponse()
                response.read()
                done += final({k.lower(): v for k, v in response.getheaders()})
            now = time.monotonic() - began
            if at_one_second is None and now >= 1:
                at_one_second = done
            if done == len(paths):
                return now, len(paths), len(paths) if at_one_second is None else at_one_second
        return float("nan"), len(paths), at_one_second
    finally:
        process.terminate()
        process.wait(timeout=30)


def main():
    private_net.enter(sys.argv, "DEPLOY_FINAL_INSIDE")
    server, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    cpus = sys.argv[3] if len(sys.argv) > 3 else "0-1"
    hogs = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix="deploy-final-")
    busy = [subprocess.Popen(["taskset", "-c", cpus, sys.executable, "-c",
                              f"import time\nend = time.monotonic() + {LIMIT * 4}\n"
                              "while time.monotonic() < end: pass"])
            for _ in range(hogs)]
    try:
        runs = [run_once(server, build, cpus, work) for _ in range(3)]
    finally:
        for hog in busy:
            hog.kill()
            hog.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"server: {server}, CPUs {cpus}, {hogs} busy processes beside it")
    print(f"{runs[0][1]} files; every answer final after "
          f"{statistics.median(r[0] for r in runs):.2f} s (runs: "
          f"{', '.join(f'{r[0]:.2f}' for r in runs)}); final at 1 s: "
          f"{', '.join(str(r[2]) for r in runs)}")


if __name__ == "__main__":
    main()
