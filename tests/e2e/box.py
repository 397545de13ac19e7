#!/usr/bin/env python3
"""The real executable sized to its box, each server in a network namespace of its own, all
at once so that the whole takes about as long as its longest part (the 60 s idle limit):

- cgroups: an ancestor's CPU quota of 1.5 CPUs (2 loops) with 64 descriptors and 96 MiB,
  and one of 0.5 CPUs (1 loop); each serves and drains;
- taskset: as many loops as CPUs given (4, or what the machine has), and every loop serves
  its share of many connections at once;
- start-up: too few descriptors for one loop, or too little address space, is the two
  start-up lines, one date-and-time line and exit 1; soft 16 with hard 32 serves;
- the default bounds of the real executable: an idle connection closed after 60 s, a request
  head not received whole in 20 s, 64 MiB of encoded files kept.

A loop is a thread named "loop N". Usage: box.py SERVER
Exit 77 (skipped) without root, cgroups, unshare, nsenter, taskset or prlimit, except where
every test must run (support/must_run.py), where that fails.
"""
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from support.must_run import must_run

SERVER = os.path.abspath(sys.argv[1])
STARTUP = b"What's good bitches!\nServer is up and running on :4444\n"
DATE_LINE = rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
RUN = f"box-test-{os.getpid()}-{random.SystemRandom().randrange(1 << 32):08x}"
MiB = 1024 * 1024
INDEX = b"<!doctype html><title>box</title><p>sized to its box</p>\n" * 4

failures = []
report = threading.Lock()


def check(condition, what):
    with report:
        print(("ok    " if condition else "FAIL  ") + what, flush=True)
        if not condition:
            failures.append(what)
    return condition


def missing(reason):
    print(f"cannot run: {reason}", flush=True)
    sys.exit(1 if must_run() else 77)


def sanitized():
    """Sanitizer builds reserve terabytes of address space: no address-space limit fits."""
    with open(SERVER, "rb") as executable:
        data = executable.read()
    return b"__asan_init" in data or b"__tsan_init" in data


SANITIZED = sanitized()


class Server:
    """The executable in a network namespace of its own, started through `wrappers` (which
    exec it, so the process started is the server) after `setup` shell commands."""

    def __init__(self, work, name, wrappers=(), setup=""):
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        self.out = open(os.path.join(self.dir, "stdout"), "wb+")
        self.err = open(os.path.join(self.dir, "stderr"), "wb+")
        script = f'{setup}\nip link set lo up && cd "$1" && exec "$0"'
        self.process = subprocess.Popen(
            [*wrappers, "unshare", "-n", "sh", "-c", script, SERVER,
             os.path.join(work, "backend")], stdout=self.out, stderr=self.err)

    def output(self):
        self.out.seek(0)
        self.err.seek(0)
        return self.out.read(), self.err.read()

    def started(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self.process.poll() is None:
            if self.output()[0] == STARTUP and self.curl("-o", "/dev/null").returncode == 0:
                return True
            time.sleep(0.05)
        return False

    def loops(self):
        names = []
        for task in os.listdir(f"/proc/{self.process.pid}/task"):
            with open(f"/proc/{self.process.pid}/task/{task}/comm") as comm:
                names.append(comm.read().strip())
        return sorted(name for name in names if re.fullmatch(r"loop \d+", name))

    def loop_run_times(self):
        """Nanoseconds each loop thread has run, by name (/proc/PID/task/TID/schedstat)."""
        times = {}
        for task in os.listdir(f"/proc/{self.process.pid}/task"):
            base = f"/proc/{self.process.pid}/task/{task}"
            with open(base + "/comm") as comm, open(base + "/schedstat") as schedstat:
                name = comm.read().strip()
                if name.startswith("loop "):
                    times[name] = int(schedstat.read().split()[0])
        return times

    def inside(self, *command, timeout=30):
        return subprocess.run(["nsenter", "-t", str(self.process.pid), "-n", *command],
                              capture_output=True, timeout=timeout)

    def curl(self, *args, path="/"):
        return self.inside("curl", "-sS", "--max-time", "5", *args,
                           "http://127.0.0.1:4444" + path, timeout=10)

    def python(self, code, *args, timeout=120):
        """Runs `code` in the server's network namespace; returns what it prints, as JSON."""
        done = self.inside(sys.executable, "-c", code, *map(str, args), timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.decode())
        return json.loads(done.stdout)

    def drain(self):
        """SIGTERM: exit 0 with the drain's one line, and still only the start-up lines."""
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            status = None
        out, err = self.output()
        return status == 0 and out == STARTUP and re.fullmatch(DATE_LINE + rb"SIGTERM: [^\n]*\n",
                                                                  err) is not None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.out.close()
        self.err.close()


def serves_index(server):
    answer = server.curl()
    return answer.returncode == 0 and answer.stdout == INDEX


# ---- cgroups ----------------------------------------------------------------------------

class Cgroup:
    """A parent cgroup with a CPU quota and a memory limit, and a child without either, where
    the server runs: only an ancestor limits it. cgroup v2 where /sys/fs/cgroup is unified,
    else v1's cpu and memory hierarchies."""

    def __init__(self, name, quota_us, memory_bytes):
        self.v2 = os.path.exists("/sys/fs/cgroup/cgroup.controllers")
        if self.v2:
            self.parents = [f"/sys/fs/cgroup/{name}"]
        else:
            self.parents = [f"/sys/fs/cgroup/cpu/{name}", f"/sys/fs/cgroup/memory/{name}"]
        for parent in self.parents:
            os.mkdir(parent)
        if self.v2:
            self.write(self.parents[0], "cpu.max", f"{quota_us} 100000")
            self.write(self.parents[0], "memory.max", str(memory_bytes))
            self.write(self.parents[0], "cgroup.subtree_control", "+cpu +memory")
        else:
            self.write(self.parents[0], "cpu.cfs_period_us", "100000")
            self.write(self.parents[0], "cpu.cfs_quota_us", str(quota_us))
            self.write(self.parents[1], "memory.limit_in_bytes", str(memory_bytes))
        for parent in self.parents:
            os.mkdir(parent + "/server")

    @staticmethod
    def write(folder, name, value):
        with open(os.path.join(folder, name), "w") as f:
            f.write(value)

    def enter(self):
        """Shell commands that move the shell (and so the server it becomes) into the child."""
        return "\n".join(f'echo $$ > "{parent}/server/cgroup.procs"' for parent in self.parents)

    def remove(self):
        for parent in self.parents:
            for folder in (parent + "/server", parent):
                for _ in range(50):  # a cgroup is removable once its last process is reaped
                    try:
                        os.rmdir(folder)
                        break
                    except FileNotFoundError:
                        break
                    except OSError:
                        time.sleep(0.1)


def cgroup_case(work, name, quota_us, expected_loops, nofile=None):
    # A sanitizer's shadow memory would not fit in 96 MiB.
    memory = 1024 * MiB if SANITIZED else 96 * MiB
    group = Cgroup(f"{RUN}-{name}", quota_us, memory)
    wrappers = ["prlimit", f"--nofile={nofile}:{nofile}"] if nofile else []
    server = Server(work, name, wrappers, group.enter())
    try:
        what = f"cgroup quota {quota_us / 100000:g} CPUs on the parent" + (
            f", {nofile} descriptors" if nofile else "") + f", {memory // MiB} MiB"
        if not check(server.started(), f"{what}: starts and serves"):
            return
        check(len(server.loops()) == expected_loops,
              f"{what}: {expected_loops} loops (threads {server.loops()})")
        check(serves_index(server), f"{what}: GET / is the page")
        check(server.drain(), f"{what}: drains on SIGTERM, exit 0, one line")
    finally:
        server.stop()
        group.remove()


# ---- taskset ----------------------------------------------------------------------------

# Many connections at once, each a few keep-alive requests: accepted by whichever loop wakes
# first, so every loop of an idle server gets some.
LOAD = r"""
import json, socket, sys, threading
def client(n):
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", 4444), timeout=10)
        for _ in range(20):
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            got = b""
            while got.count(b"sized to its box") < 4:  # the page says it 4 times
                chunk = s.recv(65536)
                if not chunk:
                    raise SystemExit("closed")
                got += chunk
        s.close()
threads = [threading.Thread(target=client, args=(int(sys.argv[1]),)) for _ in range(16)]
for t in threads: t.start()
for t in threads: t.join()
print(json.dumps("done"))
"""


def taskset_case(work):
    allowed = sorted(os.sched_getaffinity(0))
    cpus = allowed[:4]
    server = Server(work, "taskset", ["taskset", "-c", ",".join(map(str, cpus))])
    try:
        what = f"taskset to {len(cpus)} CPUs"
        if not check(server.started(), f"{what}: starts and serves"):
            return
        loops = server.loops()
        check(len(loops) == len(cpus), f"{what}: {len(cpus)} loops (threads {loops})")
        before = server.loop_run_times()
        server.python(LOAD, 16)
        after = server.loop_run_times()
        spent = {name: after[name] - before.get(name, 0) for name in after}
        total = sum(spent.values())
        # A loop that takes no connections runs microseconds a second (its tick); each loop
        # takes the connections that come while the others are busy, not an equal share.
        check(len(spent) == len(cpus) and all(t >= 500000 and t * 100 >= total
                                              for t in spent.values()),
              f"{what}: every loop serves a share of 256 connections at once "
              f"(us per loop: {sorted(t // 1000 for t in spent.values())})")
        check(server.drain(), f"{what}: drains on SIGTERM, exit 0, one line")
    finally:
        server.stop()


# ---- start-up -----------------------------------------------------------------------------

def refused_case(work, name, wrappers, reason):
    server = Server(work, name, wrappers)
    try:
        status = server.process.wait(timeout=20)
        out, err = server.output()
        check(status == 1 and out == STARTUP and
              re.fullmatch(DATE_LINE + reason + rb"\n", err) is not None,
              f"{name}: the two start-up lines, then one line {err!r}, exit {status} (1)")
    finally:
        server.stop()


def startup_cases(work):
    refused_case(work, "16 descriptors", ["prlimit", "--nofile=16:16"],
                 rb"the descriptor limit 16 leaves no room for one event loop: "
                 rb"it needs at least 26")
    if not SANITIZED:
        refused_case(work, "16 MiB of address space", ["prlimit", f"--as={16 * MiB}"],
                     rb"(start|listen)[^\n]*")
    server = Server(work, "soft 16 hard 32", ["prlimit", "--nofile=16:32"])
    try:
        check(server.started() and len(server.loops()) == 1 and serves_index(server),
              "soft 16, hard 32 descriptors: raised to 32, one loop, serves")
    finally:
        server.stop()


# ---- the default bounds ---------------------------------------------------------------------

# An idle connection after one answer, and a head that never ends: seconds until each is
# closed by the server.
TIME_LIMITS = r"""
import json, socket, threading, time
result = {}
def idle():
    s = socket.create_connection(("127.0.0.1", 4444), timeout=90)
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    got = b""
    while got.count(b"sized to its box") < 4:  # the page says it 4 times
        got += s.recv(65536)
    answered = time.monotonic()
    while s.recv(65536):
        pass
    result["idle"] = time.monotonic() - answered
def head():
    s = socket.create_connection(("127.0.0.1", 4444), timeout=90)
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
    began = time.monotonic()
    while s.recv(65536):
        pass
    result["head"] = time.monotonic() - began
threads = [threading.Thread(target=f) for f in (idle, head)]
for t in threads: t.start()
for t in threads: t.join()
print(json.dumps(result))
"""

# The codings the server makes forms in: the first miss of a version schedules all of them.
CODINGS = ("br", "zstd", "gzip")

# Asks for NAME in each coding until its encoded form comes (the encoder makes them after the
# first ask); prints the forms' lengths, null for one that did not come within the wait. With
# ONCE, asks each coding once: null for one not sent encoded.
ENCODED = r"""
import json, re, socket, sys, time
def ask(name, coding):
    s = socket.create_connection(("127.0.0.1", 4444), timeout=30)
    s.sendall(f"GET /{name} HTTP/1.1\r\nHost: x\r\nAccept-Encoding: {coding}\r\nConnection: close\r\n\r\n".encode())
    got = b""
    while b"\r\n\r\n" not in got:
        got += s.recv(65536)
    head = got.split(b"\r\n\r\n")[0].lower()
    s.close()
    if b"content-encoding: " + coding.encode() in head:
        return int(re.search(rb"content-length: (\d+)", head).group(1))
    return None
name, mode, codings = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
if mode == "once":
    print(json.dumps([ask(name, coding) for coding in codings]))
else:
    deadline = time.monotonic() + 60
    lengths = []
    for coding in codings:
        length = ask(name, coding)
        while length is None and time.monotonic() < deadline:
            time.sleep(0.05)
            length = ask(name, coding)
        lengths.append(length)
    print(json.dumps(lengths))
"""


def encoded_cache_check(server, names):
    """Forms of up to 62 MiB are all kept; past 65 MiB the least recently used one is gone."""
    codings = ",".join(CODINGS)
    kept, total, length = [], 0, 0
    for name in names:
        if total + length > 62 * MiB:  # each file's forms are all about one size
            break
        lengths = server.python(ENCODED, name, "wait", codings)
        if not check(None not in lengths, f"{name} is sent in {codings}"):
            return
        kept.append(name)
        length = sum(lengths)
        total += length
    still = [name for name in kept
             if None not in server.python(ENCODED, name, "once", codings)]
    check(still == kept, f"the forms of {len(kept)} files, {total / MiB:.1f} MiB, are all kept "
          f"(still encoded: {len(still)})")
    # Least recently used now: kept[0]'s first form. Add forms until more than 65 MiB were
    # asked for.
    for name in names[len(kept):]:
        if total > 65 * MiB:
            break
        lengths = server.python(ENCODED, name, "wait", codings)
        if not check(None not in lengths, f"{name} is sent in {codings}"):
            return
        total += sum(lengths)
    check(total > 65 * MiB and server.python(ENCODED, kept[0], "once", CODINGS[0]) == [None],
          f"after {total / MiB:.1f} MiB of forms, the least recently used is no longer kept")


def default_bounds_case(work, names):
    server = Server(work, "default bounds")
    try:
        if not check(server.started(), "default bounds: starts and serves"):
            return
        results = {}
        limits = threading.Thread(
            target=lambda: results.update(server.python(TIME_LIMITS, timeout=120)))
        limits.start()
        encoded_cache_check(server, names)
        limits.join()
        # Deadlines are checked once a second.
        idle, head = results.get("idle", 0), results.get("head", 0)
        check(59 <= idle <= 63, f"an idle connection is closed after 60 s ({idle:.1f} s)")
        check(19 <= head <= 23, f"a head not whole is closed after 20 s ({head:.1f} s)")
    finally:
        server.stop()


def make_frontend(work):
    """The page, and 16 scripts of 6 MiB that gzip keeps at about three quarters: random
    base64, the same every run."""
    dist = os.path.join(work, "frontend", "dist")
    os.makedirs(dist)
    os.makedirs(os.path.join(work, "backend"))
    with open(os.path.join(dist, "index.html"), "wb") as f:
        f.write(INDEX)
    rng = random.Random(4444)
    alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    base64 = bytes(alphabet[b & 63] for b in range(256))
    names = []
    for i in range(16):
        name = f"big{i:02d}.js"
        with open(os.path.join(dist, name), "wb") as f:
            f.write(rng.randbytes(6 * MiB).translate(base64))
        names.append(name)
    # Versions at rest: written more than the settling time before they are asked for.
    old = time.time() - 60
    for name in os.listdir(dist):
        os.utime(os.path.join(dist, name), (old, old))
    return names


def main():
    tools = [t for t in ("unshare", "nsenter", "taskset", "prlimit", "ip", "curl")
             if shutil.which(t) is None]
    if tools:
        missing("missing " + ", ".join(tools))
    if os.geteuid() != 0:
        missing("not root (cgroups, network namespaces)")
    if not (os.path.exists("/sys/fs/cgroup/cgroup.controllers") or
            os.path.isdir("/sys/fs/cgroup/cpu") and os.path.isdir("/sys/fs/cgroup/memory")):
        missing("no cgroup v2, nor v1 cpu and memory hierarchies, in /sys/fs/cgroup")
    if len(os.sched_getaffinity(0)) < 2:
        missing("one CPU: a quota of 1.5 CPUs cannot show")
    work = tempfile.mkdtemp(prefix=RUN + "-")
    try:
        names = make_frontend(work)
        cases = [
            lambda: default_bounds_case(work, names),
            lambda: cgroup_case(work, "quota-1.5", 150000, 2, nofile=64),
            lambda: cgroup_case(work, "quota-0.5", 50000, 1),
            lambda: taskset_case(work),
            lambda: startup_cases(work),
        ]

        def guarded(case):
            try:
                case()
            except Exception as error:  # a case that breaks fails, the others go on
                check(False, f"{type(error).__name__}: {error}")

        threads = [threading.Thread(target=guarded, args=(case,)) for case in cases]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all box checks passed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
