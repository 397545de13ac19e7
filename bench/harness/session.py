"""One run of the benchmark: check the machine, start every server, run the workloads in
alternating rounds, print the tables and write the JSON."""

import atexit
import os
import resource
import shutil
import signal
import sys
import tempfile
import time

from . import bare
from .checks import answer_notes, check_answer, check_bare, check_coded
from .cli import client_shortfall, parse_args, server_ports
from .fixture import make_fixture
from .memory import memory_probe
from .processes import end_all_started, load_average, log, port_free
from .report import (fmt_num, machine_info, median_of, print_summary, print_workload,
                     summarize, tool_version, write_json)
from .servers import peer_server, service_server
from .syscalls import count_syscalls, perf_usable
from .workloads import WORKLOADS, takes_part
from .wrk import run_problems, run_wrk, wrk_argv

CONFIG_KEYS = ("rounds", "duration", "warmup", "syscall_seconds", "pin", "server_cpu",
               "client_cpu", "threads", "peer_workers", "conns", "big_conns", "many_conns",
               "idle_conns", "coding_wait", "peers", "scenarios")


def check_machine(args, server_path):
    """Exits with a message when the run cannot start; drops the counts perf cannot make."""
    if not os.access(server_path, os.X_OK):
        sys.exit(f"run.py: {args.server} is not an executable")
    needed = [args.wrk] + [getattr(args, x) for x in args.peers] + (["taskset"] if args.pin else [])
    missing = [t for t in needed if not shutil.which(t)]
    if missing:
        sys.exit(f"run.py: missing {', '.join(missing)} (Debian: scripts/install-deps --bench)")
    for port in server_ports(args):
        if not port_free(port):
            sys.exit(f"run.py: port {port} is already taken; stop what holds it and retry")
    if args.syscall_seconds and not perf_usable():
        log("warning: `perf stat -e syscalls:sys_enter_*` does not work here (Debian: "
            "linux-perf; root or kernel.perf_event_paranoid <= 1); no system call counts")
        args.syscall_seconds = 0


def raise_descriptor_limit(args):
    # Thousands of sockets here and in wrk; children inherit the raised limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if args.idle_conns > hard - 200:
        log(f"--idle-conns {args.idle_conns} exceeds the descriptor limit; using {hard - 200}")
        args.idle_conns = hard - 200


def install_cleanup(run_dir, keep):
    """Every started process stops, and run_dir goes unless kept, at exit, on error and on a
    signal."""
    cleaned = []

    def cleanup():
        if cleaned:
            return
        cleaned.append(True)
        end_all_started()
        if os.path.isdir(run_dir):
            if keep:
                log(f"kept {run_dir}")
            else:
                shutil.rmtree(run_dir, ignore_errors=True)

    atexit.register(cleanup)
    signal.signal(signal.SIGINT, signal.default_int_handler)  # even if started ignoring it
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    return cleanup


class Setup:
    """The fixture's files and the servers started on it."""

    def __init__(self, args, server_path, run_dir):
        fixture = os.path.join(run_dir, "fixture")
        self.files = make_fixture(fixture)
        dist = os.path.join(fixture, "frontend", "dist")
        pin = ["taskset", "-c", ",".join(map(str, args.server_cpu))] if args.pin else []
        self.service = service_server(server_path, fixture, run_dir, pin)
        self.servers = [self.service]
        self.confs = {}
        for peer in args.peers:
            server, self.confs[peer] = peer_server(args, peer, dist, run_dir, pin)
            self.servers.append(server)
        for s in self.servers:
            s.start()
        self.bare_info = None
        if bare.wanted(args):
            server, self.bare_info = bare.start(args, run_dir, pin)
            self.servers += [server] if server else []


def new_report(args, mode, setup, server_path, load):
    report = {
        "mode": mode,
        "loadavg_start": load,
        "started": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
        "machine": machine_info(),
        "tools": {"wrk": tool_version([args.wrk, "-v"]),
                  **{x: tool_version([getattr(args, x), "-v"]) for x in args.peers}},
        "config": {k: getattr(args, k) for k in CONFIG_KEYS},
        "server": server_path,
        "service_threads": len(os.listdir(f"/proc/{setup.service.proc.pid}/task")),
        "peer_configs": {x: open(path).read() for x, path in setup.confs.items()},
        "workloads": {},
        "memory": {},
    }
    if setup.bare_info is not None:
        report["bare"] = setup.bare_info
    return report


def probe_memory(args, servers):
    """Idle keep-alive memory per server, first, while every server is fresh from start."""
    memory = {}
    for s in [s for s in servers if s.name != "bare"]:
        log(f"memory: {args.idle_conns} idle connections to {s.name}")
        try:
            memory[s.name] = memory_probe(s, args.idle_conns)
        except OSError as e:
            memory[s.name] = {"error": repr(e)}
    return memory


class WorkloadRun:
    """One workload on every server that takes part: checks, warm-up, rounds, call counts."""

    def __init__(self, name, args, servers, files, run_dir):
        self.name, self.args, self.files, self.run_dir = name, args, files, run_dir
        self.workload = WORKLOADS[name]
        self.conns = getattr(args, self.workload.conns)
        self.servers = [s for s in servers if takes_part(s.name, name)]
        self.names = [s.name for s in self.servers]
        self.res, self.extra = {}, {}

    def argv(self, s, duration):
        return wrk_argv(self.args, s.port_for(self.name), self.name, self.conns, duration,
                        self.extra[s.name])

    def run(self):
        for s in self.servers:
            self.check(s)
        if self.args.warmup and self.args.rounds:
            for s in self.servers:
                run_wrk(self.argv(s, self.args.warmup), self.args.warmup, s)
        for rnd in range(self.args.rounds):
            for s in self.servers:
                self.timed_round(s, rnd)
        if self.args.syscall_seconds:
            for s in self.servers:
                self.count_calls(s)
        if self.args.pin:
            self.mark_wrk_bound()
        self.res["summary"] = summarize(self.res, self.names)
        return self.res

    def check(self, s):
        port = s.port_for(self.name)
        answer = None
        if self.workload.coded:
            # Also the warm-up that leaves an encoded form cached before the runs.
            path = self.workload.path
            problem, answer = check_coded(port, path, self.files[path], self.args.coding_wait)
            self.extra[s.name] = []
        else:
            check = check_bare if s.name == "bare" else check_answer
            problem, self.extra[s.name] = check(self.name, port, self.files)
        entry = {"runs": [], "notes": [f"CHECK FAILED: {problem}"] if problem else [],
                 "wrk_argv": self.argv(s, self.args.duration)}
        self.res[s.name] = entry
        if answer is not None:
            self.record_answer(s, entry, answer)
        if problem:
            log(f"{self.name}: {s.name}: {problem}")

    def record_answer(self, s, entry, answer):
        entry["answer"] = answer
        entry["notes"] += answer_notes(answer)
        log(f"{self.name}: {s.name} answers {answer.get('coding', '?')}, "
            f"{fmt_num(answer.get('body_bytes'))} body bytes"
            + (" (warning: still identity after waiting)"
               if answer.get("coding") == "identity" else ""))

    def timed_round(self, s, rnd):
        if not s.alive():
            raise RuntimeError(f"{s.name} exited; log:\n{s.log_tail()}")
        entry = self.res[s.name]
        r = run_wrk(entry["wrk_argv"], self.args.duration, s)
        entry["runs"].append(r)
        problems = run_problems(r)
        entry["notes"] += [note for note in problems if note not in entry["notes"]]
        log(f"{self.name} round {rnd + 1} {s.name}: {fmt_num(r.get('rps'))} req/s"
            + (f" ({'; '.join(problems)})" if problems else ""))

    def count_calls(self, s):
        seconds = self.args.syscall_seconds
        counted = count_syscalls(self.argv(s, seconds), seconds, s,
                                 os.path.join(self.run_dir, f"perf-{self.name}-{s.name}.csv"))
        self.res[s.name]["syscalls"] = counted
        log(f"{self.name} system calls {s.name}: "
            f"{fmt_num(counted.get('per_request'), 2)} per request")

    def mark_wrk_bound(self):
        # Percentages of one CPU: wrk's of all its CPUs, a server's of all of its own.
        client_cpus, server_cpus = len(self.args.client_cpu), len(self.args.server_cpu)
        for who in self.names:
            wrk_pct = median_of(self.res[who]["runs"], "wrk_cpu_pct") or 0
            srv_pct = median_of(self.res[who]["runs"], "server_cpu_pct") or 0
            if wrk_pct >= 90 * client_cpus and srv_pct < 90 * server_cpus:
                self.res[who]["notes"].append("wrk-bound")


def run_workloads(args, setup, run_dir, report):
    for name in [n for n in args.scenarios if n in WORKLOADS]:
        work = WorkloadRun(name, args, setup.servers, setup.files, run_dir)
        report["workloads"][name] = work.run()
        print_workload(name, work.res, work.names, args)
        sys.stdout.flush()


def warn_of_load(load):
    if float(load[0]) > 0.5:
        log(f"warning: load average {' '.join(load)} before the run: other work shares "
            "the CPUs, so expect noisy numbers (see the other CPU% column)")


def finish(args, setup, report, mode):
    for s in setup.servers:
        if not s.alive():
            log(f"warning: {s.name} is no longer running; log:\n{s.log_tail()}")
    report["service_log_tail"] = setup.service.log_tail(20)
    report["loadavg_end"] = load_average()
    print_summary(report["workloads"], report["memory"], args.peers, args, mode)
    if args.json:
        write_json(args.json, report, args.append)
        log(f"wrote {args.json}")


def measure(args, server_path, run_dir, mode):
    os.chmod(run_dir, 0o755)
    setup = Setup(args, server_path, run_dir)
    log(f"run directory {run_dir}; mode {mode}; pids "
        + ", ".join(f"{s.name} {s.pids()}" for s in setup.servers))
    load = load_average()
    warn_of_load(load)
    report = new_report(args, mode, setup, server_path, load)
    if "memory" in args.scenarios:
        report["memory"] = probe_memory(args, setup.servers)
    run_workloads(args, setup, run_dir, report)
    finish(args, setup, report, mode)


def main():
    args = parse_args()
    server_path = os.path.abspath(args.server)
    check_machine(args, server_path)
    raise_descriptor_limit(args)
    mode = "shared"
    if args.pin:
        mode = "pinned" if len(args.server_cpu) == 1 else f"pinned {len(args.server_cpu)} cores"
        if args.client_cpu == () or set(args.client_cpu) & set(args.server_cpu):
            log("run.py: --client-cpu needs CPUs of its own, beside --server-cpu")
            return 2
        shortfall = client_shortfall(args)
        if shortfall:
            log(shortfall)
        # The harness itself (and the memory probe's client) stays off the servers' CPU.
        os.sched_setaffinity(0, set(args.client_cpu))
    run_dir = tempfile.mkdtemp(prefix="backend-bench-")
    cleanup = install_cleanup(run_dir, args.keep)
    try:
        measure(args, server_path, run_dir, mode)
    except KeyboardInterrupt:
        log("interrupted; stopping the servers")
        return 130
    except RuntimeError as e:
        log(f"run.py: {e}")
        return 1
    finally:
        cleanup()
    return 0
