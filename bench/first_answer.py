#!/usr/bin/env python3
"""First answers for new files, and what other connections see meanwhile.

Usage: bench/first_answer.py SERVER [ROUNDS] [CPUS]

Starts SERVER in a private network namespace (its port is fixed) serving a rested
index.html, and keeps GET / going on 32 keep-alive connections from 4 processes, each
timing every answer. Then ROUNDS new files (default 5) of each size of 1, 10 and 16 MiB and 8
more of 16 MiB are written, left to rest, and each asked for twice: the time to the first
byte of its first answer (which waits for the file's hash) and of its second. The 8 are
asked for the first time all at once. Prints the medians of first and second answers per
size, and the median, p99 and maximum of the GET / answers that went on while first answers
were awaited, beside those of a quiet phase before. The files are fresh in the page cache,
as right after a deploy copies them. With CPUS (a taskset list, such as 0-1) the server runs
on those CPUs only, as on a machine of that many cores (one event loop each). Take
`flock /tmp/bench.lock` around a run.
"""
import http.client
import multiprocessing
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import private_net

MIB = 1 << 20
# Longer than any rest a server gives a new file before it hashes and keeps it (2 s where
# file systems stamp whole seconds): every server here then hashes at the first answer.
REST = 2.5


def index_load(stop, results, connections):
    """GET / on `connections` keep-alive connections in turn until `stop`; appends
    (start, seconds) per answer to `results`."""
    clients = [http.client.HTTPConnection("127.0.0.1", 4444, timeout=10)
               for _ in range(connections)]
    times = []
    while not stop.is_set():
        for client in clients:
            began = time.perf_counter()
            client.request("GET", "/")
            client.getresponse().read()
            times.append((began, time.perf_counter() - began))
    results.put(times)


def first_byte(path):
    """Seconds to the first byte of a GET of `path` on a new connection, and the status."""
    client = http.client.HTTPConnection("127.0.0.1", 4444, timeout=30)
    client.connect()
    began = time.perf_counter()
    client.request("GET", path)
    response = client.getresponse()
    response.read(1)
    took = time.perf_counter() - began
    response.read()
    client.close()
    return took, response.status


def write_file(path, size):
    with open(path, "wb") as f:
        block = os.urandom(MIB)
        for _ in range(size // MIB):
            f.write(block)


def summary(latencies):
    ordered = sorted(latencies)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return (f"{len(ordered)} answers, median {statistics.median(ordered) * 1e3:.2f} ms, "
            f"p99 {p99 * 1e3:.2f} ms, max {ordered[-1] * 1e3:.2f} ms")


def main():
    private_net.enter(sys.argv, "FIRST_ANSWER_INSIDE")
    server = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    cpus = ["taskset", "-c", sys.argv[3]] if len(sys.argv) > 3 else []
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix="first-answer-")
    dist = os.path.join(work, "frontend", "dist")
    os.makedirs(dist)
    os.makedirs(os.path.join(work, "backend"))
    with open(os.path.join(dist, "index.html"), "w") as f:
        f.write("<!doctype html><title>app</title>" + "<p>page</p>" * 100)
    old = time.time() - 3600
    os.utime(os.path.join(dist, "index.html"), (old, old))
    process = subprocess.Popen([*cpus, server], cwd=os.path.join(work, "backend"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        private_net.wait_for_server()
        stop = multiprocessing.Event()
        results = multiprocessing.Queue()
        loaders = [multiprocessing.Process(target=index_load, args=(stop, results, 8))
                   for _ in range(4)]
        for loader in loaders:
            loader.start()
        time.sleep(1)
        quiet = (time.perf_counter(), None)
        time.sleep(2)
        quiet = (quiet[0], time.perf_counter())
        windows = []  # (start, end) of first answers being awaited
        firsts, seconds = {}, {}
        for size in (1 * MIB, 10 * MIB, 16 * MIB):
            for i in range(rounds):
                write_file(os.path.join(dist, f"new-{size // MIB}-{i}.bin"), size)
        names = [f"many-{i}.bin" for i in range(8)]
        for name in names:
            write_file(os.path.join(dist, name), 16 * MIB)
        time.sleep(REST)
        for size in (1 * MIB, 10 * MIB, 16 * MIB):
            for i in range(rounds):
                name = f"new-{size // MIB}-{i}.bin"
                began = time.perf_counter()
                took, status = first_byte("/" + name)
                windows.append((began, time.perf_counter()))
                assert status == 200, status
                firsts.setdefault(size, []).append(took)
                seconds.setdefault(size, []).append(first_byte("/" + name)[0])
                time.sleep(0.2)
        many = []
        threads = [threading.Thread(target=lambda n=n: many.append(first_byte("/" + n)[0]))
                   for n in names]
        began = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        windows.append((began, time.perf_counter()))
        time.sleep(0.2)
        stop.set()
        answers = []
        for _ in loaders:
            answers.extend(results.get(timeout=30))
        for loader in loaders:
            loader.join(timeout=30)
    finally:
        process.terminate()
        process.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)

    print(f"server: {server}" + (f" on CPUs {sys.argv[3]}" if cpus else ""))
    for size in firsts:
        print(f"{size // MIB:2d} MiB new file: first answer, first byte "
              f"{statistics.median(firsts[size]) * 1e3:.2f} ms (median of {rounds}), "
              f"second {statistics.median(seconds[size]) * 1e3:.2f} ms")
    print(f"8 new 16 MiB files at once: first bytes after "
          f"{min(many) * 1e3:.1f}..{max(many) * 1e3:.1f} ms")
    during = [seconds for began, seconds in answers
              if any(start <= began + seconds and began <= end for start, end in windows)]
    calm = [seconds for began, seconds in answers if quiet[0] <= began <= quiet[1]]
    print(f"GET / on 32 other connections, quiet: {summary(calm)}")
    print(f"GET / while first answers were awaited: {summary(during)}")


if __name__ == "__main__":
    main()
