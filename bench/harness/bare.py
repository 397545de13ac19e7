"""The bare responder (bench/limit.c): a single-threaded epoll loop that answers every
request head with one fixed 200 JSON answer, the ceiling for a tiny answer on this machine.
It is built here with the C compiler; when it cannot be built or started, the run goes on
without it and says why."""

import hashlib
import os
import shutil
import subprocess

from .processes import log, port_free
from .servers import Server
from .workloads import WORKLOADS

BARE_SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "limit.c")


def wanted(args):
    """Whether the bare responder has a part in this run: an endpoint workload is asked for."""
    return args.bare and any(WORKLOADS[n].endpoint for n in args.scenarios if n in WORKLOADS)


def build(cc, run_dir):
    """Compiles limit.c into run_dir; returns (executable, None) or (None, why not)."""
    if not os.path.exists(BARE_SOURCE):
        return None, f"{BARE_SOURCE} is missing"
    if not shutil.which(cc):
        return None, f"no C compiler {cc!r} (Debian: gcc)"
    exe = os.path.join(run_dir, "limit")
    try:
        p = subprocess.run([cc, "-O2", "-o", exe, BARE_SOURCE], capture_output=True, text=True,
                           timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, f"{cc} failed: {e!r}"
    if p.returncode:
        return None, f"{cc} failed: {p.stderr.strip()[-500:]}"
    return exe, None


def _source_digest():
    with open(BARE_SOURCE, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def start(args, run_dir, pin):
    """Builds and starts the bare responder, as many processes as each peer has workers.
    Returns (Server or None, what the report records about it)."""
    exe, problem = build(args.cc, run_dir)
    if exe is not None and not port_free(args.bare_port):
        exe, problem = None, f"port {args.bare_port} is already taken (--bare-port)"
    if exe is None:
        log(f"bare responder not available: {problem}; the endpoint workloads run without it")
        return None, {"error": problem}
    procs = args.peer_workers
    server = Server("bare", pin + [exe, str(args.bare_port), "127.0.0.1", str(procs)], run_dir,
                    args.bare_port, os.path.join(run_dir, "bare.log"))
    try:
        server.start()
    except (RuntimeError, OSError) as e:
        server.stop()
        log(f"bare responder not available: {e}; the endpoint workloads run without it")
        return None, {"error": str(e)}
    return server, {"source": "bench/limit.c", "sha256": _source_digest(), "processes": procs}
