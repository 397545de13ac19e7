#!/usr/bin/env python3
"""Two or more builds of the service under the same load, to tell what a change costs or
saves from the spread between runs. Each round starts every build afresh on the service's
fixed port, one after the other, checks one answer, warms it up, runs the workload once and
stops it; pinned as run.py --pin is (the build on the --server-cpu list, wrk with --threads threads,
one by default, on the --client-cpu list). The table gives each build's requests per server CPU-second, round by round,
and its ratio to the first build's in the same round: the median, lowest and highest of
those paired ratios. Run it where nothing else holds port 4444, for example:

  tests/e2e/run-isolated.sh python3 bench/compare.py \\
      --builds /tmp/before/backend-server,build/backend-server --scenarios index,json-post
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import types

from harness.checks import check_answer
from harness.cli import cpu_list
from harness.fixture import make_fixture
from harness.processes import end_all_started, log
from harness.servers import service_server
from harness.workloads import WORKLOADS
from harness.wrk import run_problems, run_wrk, wrk_argv


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--builds", required=True,
                   help="backend-server executables, comma-separated; the first is the base")
    p.add_argument("--scenarios", default="index,not-modified,json-post,preflight",
                   help="workloads of harness/workloads.py, comma-separated")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--duration", type=int, default=5, help="seconds per wrk run")
    p.add_argument("--warmup", type=int, default=1, help="seconds of unrecorded load per run")
    p.add_argument("--conns", type=int, default=64)
    p.add_argument("--big-conns", type=int, default=4)
    p.add_argument("--many-conns", type=int, default=1000)
    p.add_argument("--server-cpu", type=cpu_list, default="1",
                   help="CPUs of each build, as taskset lists them (1; 1-4 for four loops)")
    p.add_argument("--client-cpu", type=cpu_list, default="0",
                   help="CPUs of wrk, as taskset lists them (0; 0,2,3 with --threads 3)")
    p.add_argument("--threads", type=int, default=1, help="wrk threads")
    p.add_argument("--wrk", default="wrk")
    args = p.parse_args()
    args.builds = [os.path.abspath(b) for b in args.builds.split(",")]
    args.scenarios = args.scenarios.split(",")
    unknown = [s for s in args.scenarios if s not in WORKLOADS or WORKLOADS[s].coded]
    if len(args.builds) < 2 or unknown:
        p.error(f"two builds or more, and uncoded workloads only (not {', '.join(unknown)})")
    return args


def measure(args, build, name, fixture, files, run_dir):
    """Requests per server CPU-second of one build in one run of the workload."""
    server = service_server(build, fixture, run_dir, ["taskset", "-c", ",".join(map(str, args.server_cpu))])
    server.start()
    try:
        problem, extra = check_answer(name, server.port, files)
        if problem:
            raise RuntimeError(f"{build}: {name}: {problem}")
        wrk = types.SimpleNamespace(pin=True, client_cpu=args.client_cpu, threads=args.threads,
                                    wrk=args.wrk)
        conns = getattr(args, WORKLOADS[name].conns)
        if args.warmup:
            run_wrk(wrk_argv(wrk, server.port, name, conns, args.warmup, extra), args.warmup,
                    server)
        r = run_wrk(wrk_argv(wrk, server.port, name, conns, args.duration, extra),
                    args.duration, server)
    finally:
        server.stop()
    problems = run_problems(r)
    if problems or not r.get("req_per_cpu_s"):
        raise RuntimeError(f"{build}: {name}: {'; '.join(problems) or 'no CPU time measured'}")
    return r["req_per_cpu_s"]


def report(args, name, rates):
    base = rates[args.builds[0]]
    print(f"\n{name}: requests per server CPU-second, {args.rounds} rounds")
    for build in args.builds:
        runs = " ".join(f"{x:9,.0f}" for x in rates[build])
        line = f"  {build}\n    {runs}   median {statistics.median(rates[build]):9,.0f}"
        if build != args.builds[0]:
            ratios = [x / y for x, y in zip(rates[build], base)]
            line += (f"   / first: median {statistics.median(ratios):.3f}, "
                     f"{min(ratios):.3f}..{max(ratios):.3f}")
        print(line)
    sys.stdout.flush()


def main():
    args = parse_args()
    os.sched_setaffinity(0, set(args.client_cpu))  # the harness stays off the builds' CPU
    run_dir = tempfile.mkdtemp(prefix="backend-compare-")
    try:
        os.chmod(run_dir, 0o755)
        fixture = os.path.join(run_dir, "fixture")
        files = make_fixture(fixture)
        for name in args.scenarios:
            rates = {build: [] for build in args.builds}
            for rnd in range(args.rounds):
                for build in args.builds:
                    rates[build].append(measure(args, build, name, fixture, files, run_dir))
                    log(f"{name} round {rnd + 1} {build}: {rates[build][-1]:,.0f} req/CPU-s")
            report(args, name, rates)
    except RuntimeError as e:
        log(f"compare.py: {e}")
        return 1
    finally:
        end_all_started()
        shutil.rmtree(run_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
