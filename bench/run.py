#!/usr/bin/env python3
"""Load benchmark of backend-server against nginx, h2o and lighttpd serving the same files.

Every server runs on this machine at once, over 127.0.0.1 only. Each workload is run with
wrk in alternating rounds (service, nginx, h2o, lighttpd, service, ...) and reported as
medians and service/peer ratios; one more run per server counts its system calls per
request with perf. nginx also gives the service's /handleValidity answers; h2o and
lighttpd take part in the file workloads only. See bench/README.md for how to read the
tables.

Python 3 standard library only. Needs wrk, nginx (Debian nginx-light), h2o, lighttpd,
perf (Debian linux-perf) for the system call counts and, for --pin, taskset.
"""

import argparse
import atexit
import collections
import gzip
import hashlib
import http.client
import json
import os
import platform
import re
import resource
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WRK_DIR = os.path.join(HERE, "wrk")

SERVICE_PORT = 4444  # fixed in the service
HOST = "127.0.0.1"
FIXED_MTIME = 1704067200  # 2024-01-01T00:00:00Z, so Last-Modified is the same every run
JSON_ANSWER = b'{"message":"*********************"}\n'
CORS_HEADERS = (
    ("Access-Control-Allow-Origin", "*"),
    ("Access-Control-Allow-Methods", "OPTIONS, POST, HEAD"),
    (
        "Access-Control-Allow-Headers",
        "Access-Control-Allow-Headers, Origin,Accept, X-Requested-With, Content-Type, "
        "Access-Control-Request-Method, Access-Control-Request-Headers",
    ),
)
CLK_TCK = os.sysconf("SC_CLK_TCK")

# what: the request; script: wrk script in wrk/, with its arguments in args; header: an
# extra request header; conns: the option giving the connections; endpoint: only the
# service and nginx answer it (h2o and lighttpd serve files only); coded: the peers answer it
# on their compressing port (see peers/), so their other workloads run without compression.
Workload = collections.namedtuple("Workload",
                                  "what path script header conns endpoint args coded",
                                  defaults=((), False))
ACCEPT_ENCODING = "gzip, br"
WORKLOADS = {
    "json-post": Workload("POST /handleValidity {}", "/handleValidity", "post.lua", None,
                          "conns", True),
    "preflight": Workload("OPTIONS /handleValidity", "/handleValidity", "preflight.lua", None,
                          "conns", True),
    "pipeline-post": Workload("16 pipelined POST /handleValidity {} per write",
                              "/handleValidity", "pipeline.lua", None, "conns", True, ("post",)),
    "index": Workload("GET / (index.html)", "/", None, None, "conns", False),
    "asset": Workload("GET /assets/app.js (150 KB)", "/assets/app.js", None, None, "conns",
                      False),
    "asset-coded": Workload(f"GET /assets/app.js (150 KB), Accept-Encoding: {ACCEPT_ENCODING}",
                            "/assets/app.js", None, f"Accept-Encoding: {ACCEPT_ENCODING}",
                            "conns", False, coded=True),
    "asset-static": Workload(f"GET /assets/vendor.js (150 KB, vendor.js.gz beside it), "
                             f"Accept-Encoding: {ACCEPT_ENCODING}", "/assets/vendor.js", None,
                             f"Accept-Encoding: {ACCEPT_ENCODING}", "conns", False, coded=True),
    "not-modified": Workload("GET / If-Modified-Since -> 304", "/", "conditional.lua", None,
                             "conns", False),
    "big": Workload("GET /big.bin (10 MiB)", "/big.bin", None, None, "big_conns", False),
    "many-conns": Workload("GET / (index.html)", "/", None, None, "many_conns", False),
    "pipeline": Workload("16 pipelined GET / per write", "/", "pipeline.lua", None, "conns",
                         False),
    "new-conn": Workload("GET / with Connection: close, one per connection", "/", None,
                         "Connection: close", "conns", False),
}
ALL_SCENARIOS = ["memory"] + list(WORKLOADS)


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------
# Fixture: a small built front end with deterministic content and a fixed mtime.


def _stream(seed, n):
    return hashlib.shake_256(seed.encode()).digest(n)


def _text_blob(seed, size, make_line):
    hexes = _stream(seed, size).hex()
    out, i = [], 0
    total = 0
    while total < size:
        line = make_line(i, hexes[(i * 8) % (len(hexes) - 8):][:8])
        out.append(line)
        total += len(line)
        i += 1
    return "".join(out)[:size].rsplit("\n", 1)[0] + "\n"


def make_fixture(root):
    """Creates root/backend (the service's cwd) and root/frontend/dist; returns the files."""
    dist = os.path.join(root, "frontend", "dist")
    os.makedirs(os.path.join(dist, "assets"))
    os.makedirs(os.path.join(root, "backend"))

    def js_line(i, h):
        return (f"function f{i}(a,b){{const k=0x{h};return (a*{i}+b)^k;}}"
                f'export const s{i}="{h}{h[::-1]}";\n')

    js = _text_blob("app.js", 150 * 1024, js_line)
    # A build's output with its gzip form written beside it, as a build tool does.
    vendor = _text_blob("vendor.js", 150 * 1024, js_line).encode()
    css = _text_blob(
        "style.css",
        20 * 1024,
        lambda i, h: f".c{i}{{margin:{i % 17}px {i % 5}px;color:#{h[:6]};}}\n",
    )
    filler = "".join(f"<li>Item {i}: {_stream(str(i), 8).hex()}</li>\n" for i in range(30))
    index = (
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        '<link rel="icon" type="image/svg+xml" href="/favicon.svg">\n'
        '<meta name="viewport" content="width=device-width, initial-scale=1.0">\n'
        "<title>Validity</title>\n"
        '<script type="module" crossorigin src="/assets/app.js"></script>\n'
        '<link rel="stylesheet" href="/assets/style.css">\n'
        f'</head>\n<body>\n<div id="app"></div>\n<noscript><ul>\n{filler}</ul></noscript>\n'
        "</body>\n</html>\n"
    )
    svg = (
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">'
        '<circle cx="16" cy="16" r="14" fill="#3b82f6"/>'
        '<path d="M9 16l5 5 9-10" stroke="#fff" stroke-width="3" fill="none"/></svg>\n'
    )
    files = {
        "index.html": index.encode(),
        "assets/app.js": js.encode(),
        "assets/style.css": css.encode(),
        "assets/vendor.js": vendor,
        "assets/vendor.js.gz": gzip.compress(vendor, compresslevel=9, mtime=0),
        "favicon.svg": svg.encode(),
        "big.bin": _stream("big.bin", 10 * 1024 * 1024),
    }
    for rel, data in files.items():
        path = os.path.join(dist, rel)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
        os.utime(path, (FIXED_MTIME, FIXED_MTIME))
    # nginx workers run unprivileged: every directory up to the files must be traversable.
    for d in (root, os.path.join(root, "frontend"), dist, os.path.join(dist, "assets"),
              os.path.join(root, "backend")):
        os.chmod(d, 0o755)
    return {"/" + rel: data for rel, data in files.items()}


# ---------------------------------------------------------------------------------------
# nginx as the peer.

PEERS_DIR = os.path.join(HERE, "peers")
PEER_NAMES = ("nginx", "h2o", "lighttpd")
DEFAULT_PORTS = {"nginx": 4445, "h2o": 4446, "lighttpd": 4447}
# A second listener per peer, configured to compress, for the coded workloads.
DEFAULT_CODING_PORTS = {"nginx": 4455, "h2o": 4456, "lighttpd": 4457}


def write_peer_conf(peer, run_dir, root, port, coding_port, workers):
    """Fills in bench/peers/PEER.conf for this run; returns the path of the result."""
    with open(os.path.join(PEERS_DIR, f"{peer}.conf")) as f:
        text = f.read()
    fields = {
        "HOST": HOST,
        "PORT": str(port),
        "CODING_PORT": str(coding_port),
        "ROOT": root,
        "RUN": run_dir,
        "WORKERS": str(workers),
        # lighttpd: 0 serves from the only process, N > 0 forks N workers.
        "WORKER_PROCESSES": "0" if workers == 1 else str(workers),
        "ACAO": CORS_HEADERS[0][1],
        "ACAM": CORS_HEADERS[1][1],
        "ACAH": CORS_HEADERS[2][1],
        "JSON": JSON_ANSWER.decode().rstrip("\n"),
    }
    text = re.sub(r"@([A-Z_]+)@", lambda m: fields[m.group(1)], text)
    if peer == "lighttpd":
        os.makedirs(os.path.join(run_dir, "lighttpd-deflate"), exist_ok=True)
    path = os.path.join(run_dir, f"{peer}.conf")
    with open(path, "w") as f:
        f.write(text)
    return path


def peer_argv(peer, exe, conf, run_dir):
    if peer == "nginx":
        return [exe, "-e", os.path.join(run_dir, "nginx-error.log"), "-p", run_dir, "-c", conf]
    if peer == "h2o":
        return [exe, "-c", conf]
    return [exe, "-D", "-f", conf]


# ---------------------------------------------------------------------------------------
# Processes.

STARTED = []  # every Popen this script made, for clean-up


def spawn(argv, **kw):
    # A session of its own: Ctrl-C reaches only this script, which then stops everything
    # in order, and a server's whole process group can be ended by its own id.
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, start_new_session=True, **kw)
    STARTED.append(proc)
    return proc


def end_process(proc, grace=5.0):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    # Leftover members of the group (e.g. nginx workers whose master died) go too.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        pass


def child_pids(pid):
    out = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(x) for x in f.read().split()]
        except OSError:
            pass
    return out


def process_tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo += child_pids(p)
    return pids


def cpu_split(pids):
    """(utime, stime) of the given processes in seconds (all their threads, dead ones included)."""
    user = system = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            user += int(fields[11])
            system += int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return user / CLK_TCK, system / CLK_TCK


def cpu_seconds(pids):
    """utime+stime of the given processes (all their threads, dead ones included)."""
    return sum(cpu_split(pids))


def rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except (OSError, ValueError):
            pass
    return total


def host_cpu_ticks():
    """Per CPU (busy, total) jiffies from /proc/stat."""
    out = {}
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("cpu") and line[3].isdigit():
                parts = line.split()
                vals = [int(x) for x in parts[1:]]
                idle = vals[3] + (vals[4] if len(vals) > 4 else 0)
                out[parts[0]] = (sum(vals[:8]) - idle, sum(vals[:8]))
    return out


class Server:
    def __init__(self, name, argv, cwd, port, log_path, coding_port=None):
        self.name, self.argv, self.cwd, self.port, self.log_path = name, argv, cwd, port, log_path
        # The service has one port and no configuration; a peer compresses on a port of its own.
        self.coding_port = coding_port or port
        self.proc = None

    def port_for(self, workload):
        return self.coding_port if WORKLOADS[workload].coded else self.port

    def start(self, timeout=15.0):
        self.log_file = open(self.log_path, "ab")
        self.proc = spawn(self.argv, cwd=self.cwd, stdout=self.log_file, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        waiting = sorted({self.port, self.coding_port})
        while waiting and time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"{self.name} exited with {self.proc.returncode} at start; "
                                   f"log:\n{self.log_tail()}")
            try:
                socket.create_connection((HOST, waiting[0]), timeout=0.5).close()
                waiting.pop(0)
            except OSError:
                time.sleep(0.05)
        if waiting:
            raise RuntimeError(f"{self.name} did not accept on {HOST}:{waiting[0]} in {timeout} s")

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def pids(self):
        return process_tree(self.proc.pid) if self.alive() else []

    def stop(self):
        if self.proc is not None:
            end_process(self.proc)
            self.log_file.close()

    def log_tail(self, n=15):
        try:
            with open(self.log_path, "rb") as f:
                return b"\n".join(f.read().splitlines()[-n:]).decode(errors="replace")
        except OSError:
            return ""


def port_free(port):
    for family, addr in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
        try:
            s = socket.socket(family, socket.SOCK_STREAM)
        except OSError:
            continue  # no IPv6 here
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            s.bind((addr, port))
            s.listen(1)
        except OSError:
            return False
        finally:
            s.close()
    return True


# ---------------------------------------------------------------------------------------
# Answer checks before the timed runs.


def request(port, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection(HOST, port, timeout=10)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        data = resp.read()
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}, data
    finally:
        conn.close()


def check_raw(name, port, index):
    """pipeline(-post): 16 requests in one write, 16 answers in order; new-conn: the server
    closes after answering a request with Connection: close. Returns a problem or None."""
    head = f"GET / HTTP/1.1\r\nHost: {HOST}:{port}\r\n".encode()
    with socket.create_connection((HOST, port), timeout=10) as s:
        if name.startswith("pipeline"):
            one, want = head + b"\r\n", index
            if name == "pipeline-post":
                one = (f"POST /handleValidity HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
                       "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}").encode()
                want = JSON_ANSWER
            s.sendall(one * 16)
            rest = b""
            for i in range(16):
                status, body, rest = read_response(s, rest)
                if (status, body) != (b"200", want):
                    return f"pipelined answer {i + 1}: status {status.decode()}, {len(body)} bytes"
            return None
        s.sendall(head + b"Connection: close\r\n\r\n")
        status, body, _ = read_response(s)
        if (status, body) != (b"200", index):
            return f"status {status.decode()}, {len(body)} bytes"
        if s.recv(1):
            return "bytes after the answer to Connection: close"
        return None


def check_answer(name, port, files):
    """One request of the workload's kind; returns (problem or None, extra wrk args)."""
    try:
        if name == "json-post":
            st, hd, body = request(port, "POST", "/handleValidity", b"{}",
                                   {"Content-Type": "application/json"})
            want = (200, JSON_ANSWER)
        elif name == "preflight":
            st, hd, body = request(port, "OPTIONS", "/handleValidity", None,
                                   {"Origin": "http://localhost:5173",
                                    "Access-Control-Request-Method": "POST",
                                    "Access-Control-Request-Headers": "content-type"})
            want = (200, b"")
        elif name == "not-modified":
            st, hd, body = request(port, "GET", "/")
            last_modified = hd.get("last-modified")
            if st != 200 or not last_modified:
                return f"GET / gave {st} without Last-Modified", []
            st, hd, body = request(port, "GET", "/", None, {"If-Modified-Since": last_modified})
            if (st, body) != (304, b""):
                return f"conditional GET gave {st} with {len(body)} body bytes", [last_modified]
            return None, [last_modified]
        elif name in ("pipeline", "pipeline-post", "new-conn"):
            return check_raw(name, port, files["/index.html"]), []
        else:
            path = WORKLOADS[name].path
            st, hd, body = request(port, "GET", path)
            want = (200, files[path if path != "/" else "/index.html"])
    except (OSError, http.client.HTTPException) as e:
        return f"request failed: {e!r}", []
    if st != want[0]:
        return f"status {st}, expected {want[0]}", []
    if body != want[1]:
        return f"body of {len(body)} bytes differs from the expected {len(want[1])}", []
    if name in ("json-post", "preflight"):
        for key, value in CORS_HEADERS:
            if hd.get(key.lower()) != value:
                return f"header {key}: {hd.get(key.lower())!r}", []
    return None, []


def decode_body(coding, body):
    """The identity bytes of a body in the given content coding; None when this Python has
    no decoder for it (brotli needs Debian's python3-brotli, zstd Python 3.14)."""
    if coding == "identity":
        return body
    if coding in ("gzip", "x-gzip"):
        return gzip.decompress(body)
    try:
        if coding == "br":
            import brotli
            return brotli.decompress(body)
        if coding == "zstd":
            from compression import zstd
            return zstd.decompress(body)
    except ImportError:
        return None
    raise ValueError(f"unknown content coding {coding!r}")


def check_coded(port, path, want, wait_s):
    """GET path with the coded workloads' Accept-Encoding until the answer carries a
    Content-Encoding, for at most wait_s seconds: a server that encodes a file in the
    background answers identity until the encoded form is ready, and the timed runs must
    measure that form. Identity after the wait is reported, not failed; a body that does not
    decode to the file fails. Returns (problem or None, what the answer was)."""
    deadline = time.monotonic() + wait_s
    started = time.monotonic()
    tries = 0
    while True:
        tries += 1
        try:
            st, hd, body = request(port, "GET", path, None, {"Accept-Encoding": ACCEPT_ENCODING})
        except (OSError, http.client.HTTPException) as e:
            return f"request failed: {e!r}", {}
        coding = hd.get("content-encoding", "identity").strip().lower()
        if st != 200 or coding != "identity" or time.monotonic() >= deadline:
            break
        time.sleep(0.2)
    answer = {"coding": coding, "body_bytes": len(body), "tries": tries,
              "waited_s": round(time.monotonic() - started, 1), "vary": hd.get("vary")}
    if st != 200:
        return f"status {st}, expected 200", answer
    try:
        decoded = decode_body(coding, body)
    except Exception as e:  # each decoder has its own error type
        return f"body does not decode as {coding}: {e!r}", answer
    answer["decoded"] = decoded is not None
    if decoded is not None and decoded != want:
        return f"{coding} body decodes to {len(decoded)} bytes, not the file's {len(want)}", answer
    return None, answer


def answer_notes(answer):
    """What the precheck's answer to a coded request says beside its coding and size."""
    notes = []
    if answer.get("coding") == "identity":
        notes.append(f"identity after {answer['tries']} tries in {answer['waited_s']} s")
    elif "accept-encoding" not in (answer.get("vary") or "").lower():
        notes.append("no Vary: Accept-Encoding")
    if answer.get("decoded") is False:
        notes.append(f"{answer['coding']} body not decoded here")
    return notes


# ---------------------------------------------------------------------------------------
# wrk.

_UNITS_TIME = {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 60e3}
_UNITS_BYTES = {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30, "TB": 1 << 40}


def parse_wrk(out):
    r = {}
    m = re.search(r"^\s*(\d+) requests in ([\d.]+)(\w+), ([\d.]+)(\w+) read", out, re.M)
    if m:
        r["requests"] = int(m.group(1))
        r["bytes"] = float(m.group(4)) * _UNITS_BYTES.get(m.group(5), 1)
    m = re.search(r"^Requests/sec:\s+([\d.]+)", out, re.M)
    if m:
        r["rps"] = float(m.group(1))
    m = re.search(r"^Transfer/sec:\s+([\d.]+)(\w+)", out, re.M)
    if m:
        r["mib_s"] = float(m.group(1)) * _UNITS_BYTES.get(m.group(2), 1) / (1 << 20)
    m = re.search(r"^\s*99%\s+([\d.]+)(us|ms|s|m)\s*$", out, re.M)
    if m and float(m.group(1)) > 0:  # wrk times no answer of a pipelined batch: 0 there
        r["p99_ms"] = float(m.group(1)) * _UNITS_TIME[m.group(2)]
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    r["socket_errors"] = dict(zip(("connect", "read", "write", "timeout"),
                                  (int(x) for x in m.groups()))) if m else {}
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    r["non_2xx_3xx"] = int(m.group(1)) if m else 0
    return r


def wrk_argv(args, port, name, conns, duration, extra):
    _, path, script, header, _, _, script_args, _ = WORKLOADS[name]
    argv = []
    if args.pin:
        argv += ["taskset", "-c", str(args.client_cpu)]
    threads = min(args.threads, conns)
    argv += [args.wrk, "-t", str(threads), "-c", str(conns), "-d", f"{duration}s",
             "--timeout", "5s", "--latency"]
    if script:
        argv += ["-s", os.path.join(WRK_DIR, script)]
    if header:
        argv += ["-H", header]
    argv.append(f"http://{HOST}:{port}{path}")
    if script_args or extra:
        argv += ["--"] + list(script_args) + extra
    return argv


def run_wrk(argv, duration, server):
    """Runs wrk once, bounded in time; returns the parsed numbers plus CPU figures."""
    pids = server.pids()
    user0, system0 = cpu_split(pids)
    cpu0 = user0 + system0
    host0 = host_cpu_ticks()
    kids0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    proc = spawn(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        out, _ = proc.communicate(timeout=duration + 20)
        timed_out = False
    except subprocess.TimeoutExpired:
        end_process(proc)
        out, _ = proc.communicate()
        timed_out = True
    wall = time.monotonic() - t0
    # Workers may have started or ended meanwhile; count the union.
    pids = sorted(set(pids) | set(server.pids()))
    user1, system1 = cpu_split(pids)
    cpu1 = user1 + system1
    host1 = host_cpu_ticks()
    kids1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    text = out.decode(errors="replace")
    r = parse_wrk(text)
    r["wall_s"] = round(wall, 3)
    r["server_cpu_s"] = round(cpu1 - cpu0, 3)
    r["wrk_cpu_s"] = round((kids1.ru_utime + kids1.ru_stime) - (kids0.ru_utime + kids0.ru_stime), 3)
    r["server_cpu_pct"] = round(100 * r["server_cpu_s"] / wall, 1)
    r["wrk_cpu_pct"] = round(100 * r["wrk_cpu_s"] / wall, 1)
    r["host_cpu_busy_pct"] = {
        c: round(100 * (host1[c][0] - host0[c][0]) / max(1, host1[c][1] - host0[c][1]), 1)
        for c in host1 if c in host0
    }
    # Busy time no process of this benchmark was charged with: other work on the machine,
    # plus interrupt time the kernel does not charge to a process.
    busy_s = sum(host1[c][0] - host0[c][0] for c in host1 if c in host0) / CLK_TCK
    r["other_cpu_pct"] = round(max(0.0, 100 * busy_s / wall - r["server_cpu_pct"]
                                   - r["wrk_cpu_pct"]), 1)
    if r.get("requests") and r["server_cpu_s"] > 0:
        r["req_per_cpu_s"] = r["requests"] / r["server_cpu_s"]
        # Where a server's time per request goes: its own code or the kernel's.
        r["server_user_us_per_req"] = round(1e6 * (user1 - user0) / r["requests"], 2)
        r["server_sys_us_per_req"] = round(1e6 * (system1 - system0) / r["requests"], 2)
    if r.get("requests"):
        r["bytes_per_response"] = round(r["bytes"] / r["requests"])
    r["exit_code"] = proc.returncode
    r["timed_out"] = timed_out
    if "rps" not in r:
        r["wrk_output"] = text[-2000:]
    return r


def run_problems(r):
    notes = []
    if r.get("timed_out"):
        notes.append("wrk timed out")
    if r.get("exit_code"):
        notes.append(f"wrk exit {r['exit_code']}")
    if "rps" not in r:
        notes.append("no wrk result")
    errs = {k: v for k, v in r.get("socket_errors", {}).items() if v}
    if errs:
        notes.append("socket errors " + ",".join(f"{k}={v}" for k, v in errs.items()))
    if r.get("non_2xx_3xx"):
        notes.append(f"non-2xx/3xx={r['non_2xx_3xx']}")
    return notes


# ---------------------------------------------------------------------------------------
# System calls per request.


def perf_usable():
    try:
        p = subprocess.run(["perf", "stat", "-x", ",", "-e", "syscalls:sys_enter_close", "true"],
                           capture_output=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return p.returncode == 0


def count_syscalls(argv, duration, server, out_path):
    """One more wrk run of the workload under `perf stat`, counting the server's system calls
    (every syscalls:sys_enter_* tracepoint, all its processes and threads) while wrk runs:
    perf attaches to the server before it starts wrk. Returns the counts divided by the
    requests wrk made."""
    pids = ",".join(str(p) for p in server.pids())
    r = run_wrk(["perf", "stat", "-x", ",", "-o", out_path, "-e", "syscalls:sys_enter_*",
                 "-p", pids, "--"] + argv, duration, server)
    counts = {}
    try:
        with open(out_path) as f:
            for line in f:
                fields = line.split(",")
                if len(fields) > 2 and fields[0].isdigit() and int(fields[0]):
                    counts[fields[2].replace("syscalls:sys_enter_", "")] = int(fields[0])
    except OSError:
        pass
    requests = r.get("requests")
    if not requests or not counts:
        return {"error": "no requests or no counts", "run": r}
    per_call = sorted(((n, c / requests) for n, c in counts.items()), key=lambda x: -x[1])
    return {"requests": requests, "per_request": sum(counts.values()) / requests,
            "calls": {n: round(v, 3) for n, v in per_call if v >= 0.005},
            "problems": run_problems(r)}


# ---------------------------------------------------------------------------------------
# Idle keep-alive connections and resident memory.


def read_response(sock, buf=b""):
    """Reads one answer (buf: bytes already read); returns status, body and what follows."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the response head")
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    m = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.I)
    length = int(m.group(1)) if m else 0
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the body")
        rest += chunk
    return head.split(b" ", 2)[1], rest[:length], rest[length:]


def memory_probe(server, count):
    req = f"GET / HTTP/1.1\r\nHost: {HOST}:{server.port}\r\n\r\n".encode()
    for _ in range(3):  # warm: first-request allocations are not per connection
        with socket.create_connection((HOST, server.port), timeout=10) as s:
            s.sendall(req)
            read_response(s)
    time.sleep(0.5)
    before = rss_kib(server.pids())
    socks, failed = [], 0
    try:
        for _ in range(count):
            try:
                s = socket.create_connection((HOST, server.port), timeout=10)
            except OSError:
                failed += 1
                continue
            socks.append(s)
            try:
                s.sendall(req)
                if read_response(s)[0] != b"200":
                    failed += 1
            except OSError:
                failed += 1
        time.sleep(1.0)
        after = rss_kib(server.pids())
        # A connection the server dropped reads as end-of-file (or an error) at once.
        poller = select.poll()
        for s in socks:
            poller.register(s, select.POLLIN)
        closed = 0
        for fd, _ in poller.poll(0):
            try:
                if os.read(fd, 1) == b"":
                    closed += 1
            except OSError:
                closed += 1
    finally:
        for s in socks:
            s.close()
    held = len(socks) - closed
    return {
        "connections": count,
        "held": held,
        "failed": failed,
        "closed_by_server": closed,
        "rss_before_kib": before,
        "rss_after_kib": after,
        "kib_per_conn": round((after - before) / held, 2) if held else None,
    }


# ---------------------------------------------------------------------------------------
# Output.


def fmt_num(x, digits=0):
    if x is None:
        return "-"
    return f"{x:,.{digits}f}"


def fmt_ms(x):
    if x is None:
        return "-"
    return f"{x:.2f}ms" if x < 100 else f"{x:.0f}ms"


def median_of(runs, key):
    vals = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(vals) if vals else None


def ratio(a, b):
    return a / b if a is not None and b else None


def print_table(headers, rows, out=sys.stdout):
    widths = [max(len(str(h)), *(len(str(r[i])) for r in rows)) for i, h in enumerate(headers)]
    line = "  ".join(str(h).ljust(w) if i == 0 else str(h).rjust(w)
                     for i, (h, w) in enumerate(zip(headers, widths)))
    print(line.rstrip(), file=out)
    for r in rows:
        print("  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                        for i, (c, w) in enumerate(zip(r, widths))).rstrip(), file=out)


def summarize(res, names):
    """Medians per server, and service/peer ratios of the medians and of each round."""
    out = {}
    for who in names:
        out[who] = {k: median_of(res[who]["runs"], k) for k in
                    ("rps", "req_per_cpu_s", "p99_ms", "mib_s", "server_cpu_pct", "wrk_cpu_pct",
                     "other_cpu_pct", "bytes_per_response", "server_user_us_per_req",
                     "server_sys_us_per_req")}
    svc = res["service"]["runs"]
    out["ratios"] = {}
    for peer in names[1:]:
        runs = res[peer]["runs"]
        out["ratios"][peer] = {
            "rps": ratio(out["service"]["rps"], out[peer]["rps"]),
            "req_per_cpu_s": ratio(out["service"]["req_per_cpu_s"], out[peer]["req_per_cpu_s"]),
            "rounds_rps": [ratio(a.get("rps"), b.get("rps")) for a, b in zip(svc, runs)],
            "rounds_req_per_cpu_s": [ratio(a.get("req_per_cpu_s"), b.get("req_per_cpu_s"))
                                     for a, b in zip(svc, runs)],
        }
    return out


def syscalls_per_request(res, who):
    return (res[who].get("syscalls") or {}).get("per_request")


def top_calls(calls):
    """The calls made at least once per 20 requests, most frequent first."""
    return " ".join(f"{name} {v:.2f}" for name, v in calls.items() if v >= 0.05)


def print_workload(name, res, names, args):
    sm = res["summary"]
    w = WORKLOADS[name]
    print(f"\n== {name}: {w.what}, {getattr(args, w.conns)} conns, "
          f"{args.rounds} x {args.duration} s")
    headers = ["server", "req/s", "rounds req/s", "p99", "CPU%", "wrk CPU%", "other CPU%",
               "req/CPU-s", "user us/req", "sys us/req", "B/resp", "calls/req"]
    if name == "big":
        headers.insert(4, "MiB/s")
    if w.coded:
        headers[-1:-1] = ["coding", "body B"]
    headers.append("notes")
    rows = []
    for who in names:
        m = sm[who]
        runs = res[who]["runs"]
        row = [who, fmt_num(m["rps"]), " ".join(fmt_num(r.get("rps")) for r in runs),
               fmt_ms(m["p99_ms"]), fmt_num(m["server_cpu_pct"]), fmt_num(m["wrk_cpu_pct"]),
               fmt_num(m["other_cpu_pct"]), fmt_num(m["req_per_cpu_s"]),
               fmt_num(m["server_user_us_per_req"], 2), fmt_num(m["server_sys_us_per_req"], 2),
               fmt_num(m["bytes_per_response"]), fmt_num(syscalls_per_request(res, who), 2)]
        if name == "big":
            row.insert(4, fmt_num(m["mib_s"], 1))
        if w.coded:
            answer = res[who].get("answer", {})
            row[-1:-1] = [answer.get("coding", "-"), fmt_num(answer.get("body_bytes"))]
        row.append("; ".join(res[who]["notes"]) or "")
        rows.append(row)
    print_table(headers, rows)

    def rng(vals):
        vals = [v for v in vals if v is not None]
        return f"{min(vals):.2f}..{max(vals):.2f}" if vals else "-"

    if w.coded:
        codings = {who: res[who].get("answer", {}).get("coding") for who in names}
        unlike = [peer for peer in names[1:] if codings[peer] != codings["service"]]
        if unlike:
            print(f"the service answered {codings['service']}, "
                  + ", ".join(f"{peer} {codings[peer]}" for peer in unlike)
                  + ": those ratios compare different answers (see body B)")
    for peer, r in sm["ratios"].items():
        print(f"service/{peer}: req/s {fmt_num(r['rps'], 2)} (rounds {rng(r['rounds_rps'])}), "
              f"req/CPU-s {fmt_num(r['req_per_cpu_s'], 2)} "
              f"(rounds {rng(r['rounds_req_per_cpu_s'])})")
    for who in names:
        calls = (res[who].get("syscalls") or {}).get("calls")
        if calls:
            print(f"system calls per request, {who}: {top_calls(calls)}")


def print_summary(results, memory, peers, args, mode):
    if results:
        print(f"\n== summary ({mode}; medians of {args.rounds} rounds; ratios service/peer of "
              "requests per server CPU-second, then of req/s)")
        names = ["service"] + peers
        headers = (["workload", "svc req/CPU-s"] + [f"/{p} CPU" for p in peers]
                   + [f"/{p} req/s" for p in peers] + [f"{n} calls/req" for n in names]
                   + ["notes"])
        rows = []
        for name, res in results.items():
            sm = res["summary"]
            ratios = sm["ratios"]
            notes = [f"{who}: {n}" for who in names if who in res for n in res[who]["notes"]]
            rows.append([name, fmt_num(sm["service"]["req_per_cpu_s"])]
                        + [fmt_num(ratios.get(p, {}).get("req_per_cpu_s"), 2) for p in peers]
                        + [fmt_num(ratios.get(p, {}).get("rps"), 2) for p in peers]
                        + [fmt_num(syscalls_per_request(res, n), 2) if n in res else "-"
                           for n in names]
                        + ["; ".join(notes)])
        print_table(headers, rows)
        coded = [name for name in results if WORKLOADS[name].coded]
        if coded:
            print(f"\n== bytes per answer (Accept-Encoding: {ACCEPT_ENCODING}): the coding "
                  "each server answered with and its body bytes; B/resp adds headers and framing")
            rows = []
            for name in coded:
                res = results[name]
                for who in names:
                    if who not in res:
                        continue
                    answer = res[who].get("answer", {})
                    rows.append([name, who, answer.get("coding", "-"),
                                 fmt_num(answer.get("body_bytes")),
                                 fmt_num(res["summary"][who]["bytes_per_response"]),
                                 fmt_num(res["summary"][who]["req_per_cpu_s"])])
            print_table(["workload", "server", "coding", "body B", "B/resp", "req/CPU-s"], rows)
    if memory:
        print(f"\n== idle keep-alive memory ({args.idle_conns} connections, one GET / each)")
        rows = []
        for who, m in memory.items():
            if "error" in m:
                rows.append([who, "-", "-", "-", "-", "-", m["error"]])
                continue
            rows.append([who, fmt_num(m["rss_before_kib"]), fmt_num(m["rss_after_kib"]),
                         fmt_num(m["kib_per_conn"], 2), m["held"], m["closed_by_server"],
                         f"{m['failed']} failed" if m["failed"] else ""])
        print_table(["server", "RSS before KiB", "RSS after KiB", "KiB/conn", "held",
                     "closed by server", "notes"], rows)


def machine_info():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"nproc": os.cpu_count(), "cpu_model": model, "kernel": platform.release(),
            "python": platform.python_version()}


def tool_version(argv):
    try:
        p = subprocess.run(argv, capture_output=True, timeout=10)
        return (p.stdout + p.stderr).decode(errors="replace").strip().splitlines()[0]
    except (OSError, subprocess.TimeoutExpired, IndexError):
        return ""


# ---------------------------------------------------------------------------------------


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--server", required=True, help="path to the backend-server executable")
    p.add_argument("--peers", default=",".join(PEER_NAMES),
                   help="comma-separated peers, from: " + ",".join(PEER_NAMES)
                        + " (default: all; nginx is the only one that answers the endpoint)")
    for peer in PEER_NAMES:
        p.add_argument(f"--{peer}", default=peer, help=f"{peer} executable (default: {peer})")
        p.add_argument(f"--{peer}-port", type=int, default=DEFAULT_PORTS[peer])
        p.add_argument(f"--{peer}-coding-port", type=int, default=DEFAULT_CODING_PORTS[peer],
                       help=f"{peer}'s compressing listener, for the coded workloads")
    p.add_argument("--wrk", default="wrk", help="wrk executable (default: wrk)")
    p.add_argument("--scenarios", default=",".join(ALL_SCENARIOS),
                   help="comma-separated subset of: " + ",".join(ALL_SCENARIOS))
    p.add_argument("--rounds", type=int, default=3,
                   help="alternating rounds per workload (0: count system calls only)")
    p.add_argument("--duration", type=int, default=5, help="seconds per wrk run")
    p.add_argument("--warmup", type=int, default=1,
                   help="seconds of unrecorded load per server before each workload (0: none)")
    p.add_argument("--syscall-seconds", type=int, default=2,
                   help="seconds of the extra run per server and workload that counts system "
                        "calls with perf (0: no count)")
    p.add_argument("--pin", action="store_true",
                   help="servers on --server-cpu, wrk on --client-cpu, 1 wrk thread, 1 worker "
                        "per peer")
    p.add_argument("--server-cpu", type=int, default=1)
    p.add_argument("--client-cpu", type=int, default=0)
    p.add_argument("--threads", type=int, help="wrk threads (default 2, or 1 with --pin)")
    p.add_argument("--peer-workers", type=int,
                   help="worker processes or threads of each peer (default: one per core, "
                        "or 1 with --pin)")
    p.add_argument("--conns", type=int, default=64)
    p.add_argument("--big-conns", type=int, default=4)
    p.add_argument("--many-conns", type=int, default=1000)
    p.add_argument("--idle-conns", type=int, default=2000)
    p.add_argument("--coding-wait", type=float, default=10,
                   help="seconds a coded workload's check waits for an encoded answer before "
                        "it measures what the server answers (default 10)")
    p.add_argument("--json", metavar="FILE", help="write every number to FILE")
    p.add_argument("--append", action="store_true",
                   help="add this run to the runs in --json FILE (replacing one of the same "
                        "mode) instead of overwriting it")
    p.add_argument("--keep", action="store_true",
                   help="keep the run directory (fixture, peer configurations, server logs)")
    args = p.parse_args()
    args.scenarios = [s.strip() for s in args.scenarios.split(",") if s.strip()]
    unknown = [s for s in args.scenarios if s not in ALL_SCENARIOS]
    if unknown:
        p.error(f"unknown scenario(s) {','.join(unknown)}; known: {','.join(ALL_SCENARIOS)}")
    args.peers = [x.strip() for x in args.peers.split(",") if x.strip()]
    unknown = [x for x in args.peers if x not in PEER_NAMES]
    if unknown or not args.peers:
        p.error(f"--peers: give one or more of {','.join(PEER_NAMES)}")
    if args.threads is None:
        args.threads = 1 if args.pin else 2
    if args.peer_workers is None:
        args.peer_workers = 1 if args.pin else os.cpu_count()
    ports = [SERVICE_PORT] + [getattr(args, f"{x}_{kind}port") for x in args.peers
                              for kind in ("", "coding_")]
    if (args.rounds < 0 or (args.rounds == 0 and not args.syscall_seconds)
            or args.duration < 1 or len(set(ports)) != len(ports)):
        p.error("need --rounds >= 1 (or 0 with --syscall-seconds), --duration >= 1 and a port "
                "of its own for every server (the service has 4444)")
    return args


def main():
    args = parse_args()
    server_path = os.path.abspath(args.server)
    if not os.access(server_path, os.X_OK):
        sys.exit(f"run.py: {args.server} is not an executable")
    needed = [args.wrk] + [getattr(args, x) for x in args.peers] + (["taskset"] if args.pin else [])
    missing = [t for t in needed if not shutil.which(t)]
    if missing:
        sys.exit(f"run.py: missing {', '.join(missing)} (Debian: scripts/install-deps --bench)")
    for port in [SERVICE_PORT] + [getattr(args, f"{x}_{kind}port") for x in args.peers
                                  for kind in ("", "coding_")]:
        if not port_free(port):
            sys.exit(f"run.py: port {port} is already taken; stop what holds it and retry")
    if args.syscall_seconds and not perf_usable():
        log("warning: `perf stat -e syscalls:sys_enter_*` does not work here (Debian: "
            "linux-perf; root or kernel.perf_event_paranoid <= 1); no system call counts")
        args.syscall_seconds = 0

    # Thousands of sockets here and in wrk; children inherit the raised limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if args.idle_conns > hard - 200:
        log(f"--idle-conns {args.idle_conns} exceeds the descriptor limit; using {hard - 200}")
        args.idle_conns = hard - 200

    mode = "pinned" if args.pin else "shared"
    if args.pin:
        # The harness itself (and the memory probe's client) stays off the servers' CPU.
        os.sched_setaffinity(0, {args.client_cpu})

    run_dir = tempfile.mkdtemp(prefix="backend-bench-")
    cleaned = []

    def cleanup():
        if cleaned:
            return
        cleaned.append(True)
        for proc in STARTED:
            end_process(proc)
        STARTED.clear()
        if os.path.isdir(run_dir):
            if args.keep:
                log(f"kept {run_dir}")
            else:
                shutil.rmtree(run_dir, ignore_errors=True)

    atexit.register(cleanup)
    signal.signal(signal.SIGINT, signal.default_int_handler)  # even if started ignoring it
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))

    try:
        os.chmod(run_dir, 0o755)
        fixture = os.path.join(run_dir, "fixture")
        files = make_fixture(fixture)
        dist = os.path.join(fixture, "frontend", "dist")
        pin = ["taskset", "-c", str(args.server_cpu)] if args.pin else []
        svc = Server("service", pin + [server_path], os.path.join(fixture, "backend"),
                     SERVICE_PORT, os.path.join(run_dir, "service.log"))
        servers = [svc]
        confs = {}
        for peer in args.peers:
            port = getattr(args, f"{peer}_port")
            coding_port = getattr(args, f"{peer}_coding_port")
            confs[peer] = write_peer_conf(peer, run_dir, dist, port, coding_port,
                                          args.peer_workers)
            servers.append(Server(peer, pin + peer_argv(peer, getattr(args, peer), confs[peer],
                                                         run_dir),
                                  run_dir, port, os.path.join(run_dir, f"{peer}.log"),
                                  coding_port))
        for s in servers:
            s.start()
        log(f"run directory {run_dir}; mode {mode}; pids "
            + ", ".join(f"{s.name} {s.pids()}" for s in servers))

        load = open("/proc/loadavg").read().split()[:3]
        if float(load[0]) > 0.5:
            log(f"warning: load average {' '.join(load)} before the run: other work shares "
                "the CPUs, so expect noisy numbers (see the other CPU% column)")
        report = {
            "mode": mode,
            "loadavg_start": load,
            "started": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
            "machine": machine_info(),
            "tools": {"wrk": tool_version([args.wrk, "-v"]),
                      **{x: tool_version([getattr(args, x), "-v"]) for x in args.peers}},
            "config": {k: getattr(args, k) for k in
                       ("rounds", "duration", "warmup", "syscall_seconds", "pin", "server_cpu",
                        "client_cpu", "threads", "peer_workers", "conns", "big_conns",
                        "many_conns", "idle_conns", "coding_wait", "peers", "scenarios")},
            "server": server_path,
            "service_threads": len(os.listdir(f"/proc/{svc.proc.pid}/task")),
            "peer_configs": {x: open(path).read() for x, path in confs.items()},
            "workloads": {},
            "memory": {},
        }

        # Memory first, while every server is fresh from start.
        if "memory" in args.scenarios:
            for s in servers:
                log(f"memory: {args.idle_conns} idle connections to {s.name}")
                try:
                    report["memory"][s.name] = memory_probe(s, args.idle_conns)
                except OSError as e:
                    report["memory"][s.name] = {"error": repr(e)}

        for name in [n for n in args.scenarios if n in WORKLOADS]:
            conns = getattr(args, WORKLOADS[name].conns)
            taking_part = [s for s in servers
                           if not WORKLOADS[name].endpoint or s.name in ("service", "nginx")]
            names = [s.name for s in taking_part]
            res = {}
            extra = {}
            for s in taking_part:
                port = s.port_for(name)
                answer = None
                if WORKLOADS[name].coded:
                    # Also the warm-up that leaves an encoded form cached before the runs.
                    path = WORKLOADS[name].path
                    problem, answer = check_coded(port, path, files[path], args.coding_wait)
                    extra[s.name] = []
                else:
                    problem, extra[s.name] = check_answer(name, port, files)
                res[s.name] = {"runs": [], "notes": [f"CHECK FAILED: {problem}"] if problem else [],
                               "wrk_argv": wrk_argv(args, port, name, conns, args.duration,
                                                    extra[s.name])}
                if answer is not None:
                    res[s.name]["answer"] = answer
                    res[s.name]["notes"] += answer_notes(answer)
                    log(f"{name}: {s.name} answers {answer.get('coding', '?')}, "
                        f"{fmt_num(answer.get('body_bytes'))} body bytes"
                        + (" (warning: still identity after waiting)"
                           if answer.get("coding") == "identity" else ""))
                if problem:
                    log(f"{name}: {s.name}: {problem}")
            if args.warmup and args.rounds:
                for s in taking_part:
                    run_wrk(wrk_argv(args, s.port_for(name), name, conns, args.warmup,
                                     extra[s.name]), args.warmup, s)
            for rnd in range(args.rounds):
                for s in taking_part:
                    if not s.alive():
                        raise RuntimeError(f"{s.name} exited; log:\n{s.log_tail()}")
                    r = run_wrk(res[s.name]["wrk_argv"], args.duration, s)
                    res[s.name]["runs"].append(r)
                    for note in run_problems(r):
                        if note not in res[s.name]["notes"]:
                            res[s.name]["notes"].append(note)
                    log(f"{name} round {rnd + 1} {s.name}: {fmt_num(r.get('rps'))} req/s"
                        + (f" ({'; '.join(run_problems(r))})" if run_problems(r) else ""))
            if args.syscall_seconds:
                for s in taking_part:
                    argv = wrk_argv(args, s.port_for(name), name, conns,
                                    args.syscall_seconds, extra[s.name])
                    res[s.name]["syscalls"] = count_syscalls(
                        argv, args.syscall_seconds, s,
                        os.path.join(run_dir, f"perf-{name}-{s.name}.csv"))
                    log(f"{name} system calls {s.name}: "
                        f"{fmt_num(res[s.name]['syscalls'].get('per_request'), 2)} per request")
            if args.pin:
                for who in names:
                    wrk_pct = median_of(res[who]["runs"], "wrk_cpu_pct") or 0
                    srv_pct = median_of(res[who]["runs"], "server_cpu_pct") or 0
                    if wrk_pct >= 90 and srv_pct < 90:
                        res[who]["notes"].append("wrk-bound")
            res["summary"] = summarize(res, names)
            report["workloads"][name] = res
            print_workload(name, res, names, args)
            sys.stdout.flush()

        for s in servers:
            if not s.alive():
                log(f"warning: {s.name} is no longer running; log:\n{s.log_tail()}")
        report["service_log_tail"] = svc.log_tail(20)
        report["loadavg_end"] = open("/proc/loadavg").read().split()[:3]
        print_summary(report["workloads"], report["memory"], args.peers, args, mode)

        if args.json:
            doc = {"runs": []}
            if args.append and os.path.exists(args.json):
                try:
                    with open(args.json) as f:
                        doc = json.load(f)
                    doc["runs"] = [r for r in doc.get("runs", []) if r.get("mode") != mode]
                except (OSError, ValueError):
                    doc = {"runs": []}
            doc["runs"].append(report)
            os.makedirs(os.path.dirname(os.path.abspath(args.json)), exist_ok=True)
            with open(args.json, "w") as f:
                json.dump(doc, f, indent=1)
            log(f"wrote {args.json}")
    except KeyboardInterrupt:
        log("interrupted; stopping the servers")
        return 130
    except RuntimeError as e:
        log(f"run.py: {e}")
        return 1
    finally:
        cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
