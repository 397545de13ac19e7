"""System calls per request: one more wrk run with perf counting the server's calls."""

import subprocess

from .wrk import run_problems, run_wrk


def perf_usable():
    try:
        p = subprocess.run(["perf", "stat", "-x", ",", "-e", "syscalls:sys_enter_close", "true"],
                           capture_output=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return p.returncode == 0


def _read_counts(out_path):
    """perf's CSV: the nonzero count of each syscalls:sys_enter_* event, by call name."""
    counts = {}
    try:
        with open(out_path) as f:
            for line in f:
                fields = line.split(",")
                if len(fields) > 2 and fields[0].isdigit() and int(fields[0]):
                    counts[fields[2].replace("syscalls:sys_enter_", "")] = int(fields[0])
    except OSError:
        pass
    return counts


def count_syscalls(argv, duration, server, out_path):
    """One more wrk run of the workload under `perf stat`, counting the server's system calls
    (every syscalls:sys_enter_* tracepoint, all its processes and threads) while wrk runs:
    perf attaches to the server before it starts wrk. Returns the counts divided by the
    requests wrk made."""
    pids = ",".join(str(p) for p in server.pids())
    r = run_wrk(["perf", "stat", "-x", ",", "-o", out_path, "-e", "syscalls:sys_enter_*",
                 "-p", pids, "--"] + argv, duration, server)
    counts = _read_counts(out_path)
    requests = r.get("requests")
    if not requests or not counts:
        return {"error": "no requests or no counts", "run": r}
    per_call = sorted(((n, c / requests) for n, c in counts.items()), key=lambda x: -x[1])
    return {"requests": requests, "per_request": sum(counts.values()) / requests,
            "calls": {n: round(v, 3) for n, v in per_call if v >= 0.005},
            "problems": run_problems(r)}
