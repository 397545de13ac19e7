"""Load benchmark of backend-server against nginx, h2o and lighttpd serving the same files.

Every server runs on this machine at once, over 127.0.0.1 only. Each workload is run with
wrk in alternating rounds (service, nginx, h2o, lighttpd, service, ...) and reported as
medians and service/peer ratios; one more run per server counts its system calls per
request with perf. nginx also gives the service's /handleValidity answers, and a bare
epoll responder (bench/limit.c) the ceiling for them; h2o and lighttpd take part in the
file workloads only. See bench/README.md for how to read the tables.

Python 3 standard library only. Needs wrk, nginx (Debian nginx-light), h2o, lighttpd,
perf (Debian linux-perf) for the system call counts, a C compiler for the bare responder
and, for --pin, taskset.
"""

import argparse
import os

from .servers import DEFAULT_CODING_PORTS, DEFAULT_PORTS, PEER_NAMES
from .workloads import ALL_SCENARIOS, SERVICE_PORT

DEFAULT_BARE_PORT = 4448
# With --pin, wrk gets this many CPUs of its own per server CPU, and at least LEAST_CLIENT_CPUS:
# one wrk thread makes fewer requests a second than one server core answers.
CLIENT_CPUS_PER_SERVER_CPU = 2
LEAST_CLIENT_CPUS = 4


def cpu_list(text):
    """A taskset-style CPU list ("0", "0,2-3") as a sorted tuple of CPU numbers."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return tuple(sorted(cpus))


def default_client_cpus(server_cpus):
    """The CPUs wrk gets beside `server_cpus`: this process's others, as many as it wants."""
    wanted = max(LEAST_CLIENT_CPUS, CLIENT_CPUS_PER_SERVER_CPU * len(server_cpus))
    others = [cpu for cpu in sorted(os.sched_getaffinity(0)) if cpu not in server_cpus]
    return tuple(others[:wanted])


def client_shortfall(args):
    """A warning when wrk has fewer CPUs than it needs to keep the servers busy, else None."""
    wanted = max(LEAST_CLIENT_CPUS, CLIENT_CPUS_PER_SERVER_CPU * len(args.server_cpu))
    if len(args.client_cpu) >= wanted:
        return None
    return (f"warning: wrk has {len(args.client_cpu)} CPUs of its own for "
            f"{len(args.server_cpu)} server CPUs, fewer than the {wanted} it needs: on this "
            f"machine ({len(os.sched_getaffinity(0))} CPUs) wrk may set the pace, not the "
            "servers (see the wrk-bound notes)")


def _add_server_options(p):
    p.add_argument("--server", required=True, help="path to the backend-server executable")
    p.add_argument("--peers", default=",".join(PEER_NAMES),
                   help="comma-separated peers, from: " + ",".join(PEER_NAMES)
                        + " (default: all; nginx is the only one that answers the endpoint)")
    for peer in PEER_NAMES:
        p.add_argument(f"--{peer}", default=peer, help=f"{peer} executable (default: {peer})")
        p.add_argument(f"--{peer}-port", type=int, default=DEFAULT_PORTS[peer])
        p.add_argument(f"--{peer}-coding-port", type=int, default=DEFAULT_CODING_PORTS[peer],
                       help=f"{peer}'s compressing listener, for the coded workloads")
    p.add_argument("--no-bare", dest="bare", action="store_false",
                   help="leave the bare responder (bench/limit.c) out of the endpoint workloads")
    p.add_argument("--bare-port", type=int, default=DEFAULT_BARE_PORT)
    p.add_argument("--cc", default="cc", help="C compiler for the bare responder (default: cc)")
    p.add_argument("--wrk", default="wrk", help="wrk executable (default: wrk)")


def _add_run_options(p):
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
                   help="servers on --server-cpu, wrk on --client-cpu with a thread per CPU, "
                        "each peer with a worker per server CPU")
    p.add_argument("--server-cpu", type=cpu_list, default="1",
                   help="CPUs of every server with --pin, as taskset lists them (1; 1-4 for "
                        "4 server cores)")
    p.add_argument("--client-cpu", type=cpu_list,
                   help="CPUs of wrk and the harness with --pin, as taskset lists them "
                        "(default: CPUs of this process not the servers', as many as "
                        f"{CLIENT_CPUS_PER_SERVER_CPU} per server CPU and at least "
                        f"{LEAST_CLIENT_CPUS}, so that the server, not wrk, sets the pace)")
    p.add_argument("--threads", type=int,
                   help="wrk threads (default 2, or one per client CPU with --pin)")
    p.add_argument("--peer-workers", type=int,
                   help="worker processes or threads of each peer (default: one per core, "
                        "or one per server CPU with --pin)")
    p.add_argument("--conns", type=int, default=64)
    p.add_argument("--big-conns", type=int, default=4)
    p.add_argument("--many-conns", type=int, default=1000)
    p.add_argument("--idle-conns", type=int, default=2000)
    p.add_argument("--coding-wait", type=float, default=10,
                   help="seconds a coded workload's check waits for an encoded answer before "
                        "it measures what the server answers (default 10)")


def _add_output_options(p):
    p.add_argument("--json", metavar="FILE", help="write every number to FILE")
    p.add_argument("--append", action="store_true",
                   help="add this run to the runs in --json FILE (replacing one of the same "
                        "mode) instead of overwriting it")
    p.add_argument("--keep", action="store_true",
                   help="keep the run directory (fixture, peer configurations, server logs)")


def server_ports(args):
    """The ports of the service and its peers, the service's first."""
    return [SERVICE_PORT] + [getattr(args, f"{x}_{kind}port") for x in args.peers
                             for kind in ("", "coding_")]


def _check_names(p, args):
    args.scenarios = [s.strip() for s in args.scenarios.split(",") if s.strip()]
    unknown = [s for s in args.scenarios if s not in ALL_SCENARIOS]
    if unknown:
        p.error(f"unknown scenario(s) {','.join(unknown)}; known: {','.join(ALL_SCENARIOS)}")
    args.peers = [x.strip() for x in args.peers.split(",") if x.strip()]
    unknown = [x for x in args.peers if x not in PEER_NAMES]
    if unknown or not args.peers:
        p.error(f"--peers: give one or more of {','.join(PEER_NAMES)}")


def _check_counts(p, args):
    ports = server_ports(args) + ([args.bare_port] if args.bare else [])
    if (args.rounds < 0 or (args.rounds == 0 and not args.syscall_seconds)
            or args.duration < 1 or len(set(ports)) != len(ports)):
        p.error("need --rounds >= 1 (or 0 with --syscall-seconds), --duration >= 1 and a port "
                "of its own for every server (the service has 4444)")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    _add_server_options(p)
    _add_run_options(p)
    _add_output_options(p)
    args = p.parse_args()
    _check_names(p, args)
    if args.pin and args.client_cpu is None:
        args.client_cpu = default_client_cpus(args.server_cpu)
    if args.threads is None:
        args.threads = len(args.client_cpu) if args.pin else 2
    if args.peer_workers is None:
        args.peer_workers = len(args.server_cpu) if args.pin else os.cpu_count()
    _check_counts(p, args)
    return args
