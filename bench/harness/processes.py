"""Child processes of the harness and what /proc says about them."""

import os
import signal
import socket
import subprocess
import sys

CLK_TCK = os.sysconf("SC_CLK_TCK")
STARTED = []  # every Popen this harness made, for clean-up


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def spawn(argv, **kw):
    # A session of its own: Ctrl-C reaches only this script, which then stops everything
    # in order, and a server's whole process group can be ended by its own id.
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, start_new_session=True, **kw)
    STARTED.append(proc)
    return proc


def _wait_quietly(proc, grace):
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        pass


def _signal_group(proc, sig):
    try:
        os.killpg(proc.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def end_process(proc, grace=5.0):
    if proc.poll() is None:
        _signal_group(proc, signal.SIGTERM)
        _wait_quietly(proc, grace)
    # Leftover members of the group (e.g. nginx workers whose master died) go too.
    _signal_group(proc, signal.SIGKILL)
    _wait_quietly(proc, grace)


def end_all_started():
    for proc in STARTED:
        end_process(proc)
    STARTED.clear()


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


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[:3]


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
