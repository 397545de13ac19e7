#!/usr/bin/python3
"""Bar chart of the service/peer ratios from run.py's JSON.

    chart.py RESULTS.json [MORE.json ...] OUT.png
    chart.py --table RESULTS.json [MORE.json ...]


One panel per run (shared, pinned) and in each one group of bars per workload: the ratio
of requests per server CPU-second, service / peer, for every peer of the run (nginx,
h2o, lighttpd) and, on the endpoint workloads, service / bare responder, with a line at 1.0 (above it the service spends less CPU per request).
Needs Debian's python3-matplotlib. --table prints, instead, a Markdown table per run
(ratios of requests per server CPU-second and of req/s, system calls per request; for the
coded workloads, each server's coding and body bytes).
"""

import json
import sys

CLIP = 4.0
COLORS = {"nginx": "#16a34a", "h2o": "#2563eb", "lighttpd": "#ea580c", "bare": "#6b7280"}


def load_runs(paths):
    runs = []
    for path in paths:
        with open(path) as f:
            doc = json.load(f)
        runs += doc.get("runs", [doc])
    return runs


def compared(run):
    """The run's peers, and the bare responder when it took part in a workload."""
    peers = run.get("config", {}).get("peers", ["nginx"])
    bare = any("bare" in w["summary"].get("ratios", {}) for w in run.get("workloads", {}).values())
    return peers + (["bare"] if bare else [])


def unlike_codings(res, names):
    """True when the servers answered a coded workload in different content codings."""
    codings = {res[n]["answer"].get("coding") for n in names if "answer" in res.get(n, {})}
    return len(codings) > 1


def draw_run(ax, run):
    """One panel: the service/peer ratios of requests per CPU-second of one run."""
    workloads = list(run.get("workloads", {}))
    peers = run.get("config", {}).get("peers", ["nginx"])
    others = compared(run)
    width = 0.8 / len(others)
    top = 1.0
    # A ratio of 20 (a cached compressed answer against one compressed per request) would
    # flatten every other bar: the axis stops at CLIP and taller bars carry their value.
    values_all = [r.get("req_per_cpu_s") for w in workloads
                  for r in run["workloads"][w]["summary"].get("ratios", {}).values()]
    clip = min(max([1.0] + [v for v in values_all if v is not None]) * 1.2, CLIP)
    for i, peer in enumerate(others):
        values = [run["workloads"][w]["summary"].get("ratios", {}).get(peer, {})
                  .get("req_per_cpu_s") for w in workloads]
        xs = [j + (i - (len(others) - 1) / 2) * width for j in range(len(workloads))]
        bars = ax.bar(xs, [min(v or 0, clip) for v in values], width, label=f"service / {peer}",
                      color=COLORS.get(peer, "#6b7280"), edgecolor="#1f2937", linewidth=0.4)
        for bar, v in zip(bars, values):
            if v is not None:
                top = max(top, min(v, clip / 1.2))
                clipped = v > clip
                ax.annotate(f"{v:.2f}", (bar.get_x() + bar.get_width() / 2, min(v, clip)),
                            ha="center", va="top" if clipped else "bottom", fontsize=6.5,
                            rotation=90, color="white" if clipped else "black",
                            xytext=(0, -3 if clipped else 2), textcoords="offset points")
    ax.axhline(1.0, color="#dc2626", linewidth=1.2, linestyle="--")
    ax.set_xticks(range(len(workloads)))
    # A coded workload whose servers answered in different codings compares unlike work.
    ax.set_xticklabels([w + ("\n(unlike codings)"
                             if unlike_codings(run["workloads"][w], ["service"] + peers) else "")
                        for w in workloads], fontsize=8)
    ax.set_ylim(0, top * 1.2)
    ax.set_ylabel("service / peer, req per CPU-s\n(above 1: service cheaper)", fontsize=8)
    load = " ".join(run.get("loadavg_start", []))
    ax.set_title(f"{run.get('mode', '?')}: medians of {run['config']['rounds']} rounds, "
                 f"load average at start {load}", fontsize=9)
    ax.legend(fontsize=7, ncol=len(others), loc="upper left")
    ax.grid(axis="y", alpha=0.3)


def fmt(v, digits=2):
    return "-" if v is None else f"{v:.{digits}f}"


def print_table(run):
    others = compared(run)
    names = ["service"] + others
    print(f"{run.get('mode')}, load average at start {' '.join(run.get('loadavg_start', []))}:\n")
    print("| workload | " + " | ".join(f"req per CPU-s / {p}" for p in others) + " | "
          + " | ".join(f"req/s / {p}" for p in others) + " | "
          + " | ".join(f"calls/req {n}" for n in names) + " |")
    print("|---" * (1 + 2 * len(others) + len(names)) + "|")
    for name, res in run["workloads"].items():
        ratios = res["summary"].get("ratios", {})
        calls = [(res.get(n, {}).get("syscalls") or {}).get("per_request") for n in names]
        print(f"| {name} | "
              + " | ".join(fmt(ratios.get(p, {}).get("req_per_cpu_s")) for p in others) + " | "
              + " | ".join(fmt(ratios.get(p, {}).get("rps")) for p in others) + " | "
              + " | ".join(fmt(c, 1) for c in calls) + " |")
    print()
    names = ["service"] + run.get("config", {}).get("peers", ["nginx"])
    coded = {name: res for name, res in run["workloads"].items()
             if any("answer" in res.get(n, {}) for n in names)}
    if coded:
        print("| workload | " + " | ".join(f"{n} coding, body bytes" for n in names) + " |")
        print("|---" * (1 + len(names)) + "|")
        for name, res in coded.items():
            cells = []
            for n in names:
                answer = res.get(n, {}).get("answer", {})
                body = answer.get("body_bytes")
                cells.append(f"{answer.get('coding', '-')}, {body:,}" if body is not None else "-")
            print(f"| {name} | " + " | ".join(cells) + " |")
        print()


def main(argv):
    if len(argv) >= 3 and argv[1] == "--table":
        for run in load_runs(argv[2:]):
            print_table(run)
        return
    if len(argv) < 3:
        sys.exit(__doc__)
    runs = [r for r in load_runs(argv[1:-1]) if r.get("workloads")]
    out = argv[-1]
    if not runs:
        sys.exit("chart.py: no workload results in the input")
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        sys.exit("chart.py: needs matplotlib (Debian: apt-get install -y --no-install-recommends "
                 "python3-matplotlib; run it with /usr/bin/python3)")
    most = max(len(r["workloads"]) for r in runs)
    fig, axes = plt.subplots(len(runs), 1, figsize=(max(8, 1.2 * most), 4.2 * len(runs)),
                             dpi=110, squeeze=False)
    for ax, run in zip(axes[:, 0], runs):
        draw_run(ax, run)
    machine = runs[0].get("machine", {})
    fig.suptitle(f"backend-server vs its peers - {machine.get('nproc', '?')} CPUs, "
                 f"{machine.get('cpu_model', '')}", fontsize=9)
    fig.tight_layout()
    fig.savefig(out)
    print(f"wrote {out}")


if __name__ == "__main__":
    main(sys.argv)
