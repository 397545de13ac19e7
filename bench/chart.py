#!/usr/bin/python3
"""Bar chart of the service/nginx ratios from run.py's JSON.

    chart.py RESULTS.json [MORE.json ...] OUT.png

One group of bars per workload: the req/s ratio and the requests-per-server-CPU-second
ratio of every run in the files (shared and pinned side by side when both are there),
with a line at 1.0 (above it the service did better). Needs Debian's python3-matplotlib.
"""

import json
import sys

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    sys.exit("chart.py: needs matplotlib (Debian: apt-get install -y --no-install-recommends "
             "python3-matplotlib; run it with /usr/bin/python3)")


def load_runs(paths):
    runs = []
    for path in paths:
        with open(path) as f:
            doc = json.load(f)
        runs += doc.get("runs", [doc])
    return runs


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    runs, out = load_runs(argv[1:-1]), argv[-1]
    workloads = []
    for run in runs:
        workloads += [w for w in run.get("workloads", {}) if w not in workloads]
    if not workloads:
        sys.exit("chart.py: no workload results in the input")

    series = []  # (label, values, hatch)
    for run in runs:
        mode = run.get("mode", "?")
        for key, label, hatch in (("ratio_rps", "req/s", ""),
                                  ("ratio_req_per_cpu_s", "req per CPU-s", "//")):
            values = [run["workloads"].get(w, {}).get("summary", {}).get(key) for w in workloads]
            series.append((f"{label} ({mode})", values, hatch))

    width = 0.8 / len(series)
    colors = ["#2563eb", "#93c5fd", "#ea580c", "#fdba74", "#16a34a", "#86efac"]
    fig, ax = plt.subplots(figsize=(max(8, 1.4 * len(workloads)), 4.8), dpi=110)
    for i, (label, values, hatch) in enumerate(series):
        xs = [j + (i - (len(series) - 1) / 2) * width for j in range(len(workloads))]
        heights = [v if v is not None else 0 for v in values]
        bars = ax.bar(xs, heights, width, label=label, color=colors[i % len(colors)],
                      hatch=hatch, edgecolor="#1f2937", linewidth=0.4)
        for bar, v in zip(bars, values):
            if v is not None:
                ax.annotate(f"{v:.2f}", (bar.get_x() + bar.get_width() / 2, v),
                            ha="center", va="bottom", fontsize=6.5, rotation=90,
                            xytext=(0, 2), textcoords="offset points")
    ax.axhline(1.0, color="#dc2626", linewidth=1.2, linestyle="--")
    ax.set_xticks(range(len(workloads)))
    ax.set_xticklabels(workloads)
    ax.set_ylabel("service / nginx  (above 1: service better)")
    top = max([v for _, vals, _ in series for v in vals if v is not None] + [1.0])
    ax.set_ylim(0, top * 1.2)
    machine = runs[0].get("machine", {})
    ax.set_title(f"backend-server vs nginx, medians of {runs[0]['config']['rounds']} rounds"
                 f" - {machine.get('nproc', '?')} CPUs, {machine.get('cpu_model', '')}",
                 fontsize=9)
    ax.legend(fontsize=7, ncol=2, loc="upper left")
    ax.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(out)
    print(f"wrote {out}")


if __name__ == "__main__":
    main(sys.argv)
