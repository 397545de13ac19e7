"""wrk: its command lines, one bounded run with the server's CPU around it, its output."""

import os
import re
import resource
import subprocess
import time

from .processes import CLK_TCK, cpu_split, end_process, host_cpu_ticks, spawn
from .workloads import HOST, WORKLOADS

WRK_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "wrk")
_UNITS_TIME = {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 60e3}
_UNITS_BYTES = {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30, "TB": 1 << 40}


def _parse_totals(out, r):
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


def _parse_errors(out, r):
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    r["socket_errors"] = dict(zip(("connect", "read", "write", "timeout"),
                                  (int(x) for x in m.groups()))) if m else {}
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    r["non_2xx_3xx"] = int(m.group(1)) if m else 0


def parse_wrk(out):
    r = {}
    _parse_totals(out, r)
    _parse_errors(out, r)
    return r


def wrk_argv(args, port, name, conns, duration, extra):
    _, path, script, header, _, _, script_args, _ = WORKLOADS[name]
    argv = []
    if args.pin:
        argv += ["taskset", "-c", ",".join(map(str, args.client_cpu))]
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


def _cpu_snapshot(pids):
    """The server's (user, system) seconds, every CPU's ticks and this harness's children's
    CPU seconds, at one moment."""
    server, host = cpu_split(pids), host_cpu_ticks()
    kids = resource.getrusage(resource.RUSAGE_CHILDREN)
    return server, host, kids.ru_utime + kids.ru_stime


def _run_bounded(argv, duration):
    """Runs argv, killed 20 s after the run should have ended; returns (output, exit code,
    whether it timed out)."""
    proc = spawn(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        out, _ = proc.communicate(timeout=duration + 20)
        timed_out = False
    except subprocess.TimeoutExpired:
        end_process(proc)
        out, _ = proc.communicate()
        timed_out = True
    return out.decode(errors="replace"), proc.returncode, timed_out


def _add_cpu_figures(r, before, after, wall):
    (user0, system0), host0, kids0 = before
    (user1, system1), host1, kids1 = after
    r["wall_s"] = round(wall, 3)
    r["server_cpu_s"] = round((user1 + system1) - (user0 + system0), 3)
    r["wrk_cpu_s"] = round(kids1 - kids0, 3)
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


def run_wrk(argv, duration, server):
    """Runs wrk once, bounded in time; returns the parsed numbers plus CPU figures."""
    pids = server.pids()
    before = _cpu_snapshot(pids)
    t0 = time.monotonic()
    text, exit_code, timed_out = _run_bounded(argv, duration)
    wall = time.monotonic() - t0
    # Workers may have started or ended meanwhile; count the union.
    after = _cpu_snapshot(sorted(set(pids) | set(server.pids())))
    r = parse_wrk(text)
    _add_cpu_figures(r, before, after, wall)
    r["exit_code"] = exit_code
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
