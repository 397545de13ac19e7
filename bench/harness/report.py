"""Medians and ratios of a workload's runs, the tables printed as a run goes, the JSON file."""

import json
import os
import platform
import statistics
import subprocess
import sys

from .workloads import ACCEPT_ENCODING, WORKLOADS

MEDIAN_KEYS = ("rps", "req_per_cpu_s", "p99_ms", "mib_s", "server_cpu_pct", "wrk_cpu_pct",
               "other_cpu_pct", "bytes_per_response", "server_user_us_per_req",
               "server_sys_us_per_req")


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


def _aligned(cells, widths):
    return "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                     for i, (c, w) in enumerate(zip(cells, widths))).rstrip()


def print_table(headers, rows, out=sys.stdout):
    widths = [max(len(str(h)), *(len(str(r[i])) for r in rows)) for i, h in enumerate(headers)]
    print(_aligned(headers, widths), file=out)
    for r in rows:
        print(_aligned(r, widths), file=out)


def _ratios_to(svc_summary, svc_runs, other_summary, other_runs):
    return {
        "rps": ratio(svc_summary["rps"], other_summary["rps"]),
        "req_per_cpu_s": ratio(svc_summary["req_per_cpu_s"], other_summary["req_per_cpu_s"]),
        "rounds_rps": [ratio(a.get("rps"), b.get("rps")) for a, b in zip(svc_runs, other_runs)],
        "rounds_req_per_cpu_s": [ratio(a.get("req_per_cpu_s"), b.get("req_per_cpu_s"))
                                 for a, b in zip(svc_runs, other_runs)],
    }


def summarize(res, names):
    """Medians per server, and service/other ratios of the medians and of each round."""
    out = {who: {k: median_of(res[who]["runs"], k) for k in MEDIAN_KEYS} for who in names}
    svc = res["service"]["runs"]
    out["ratios"] = {other: _ratios_to(out["service"], svc, out[other], res[other]["runs"])
                     for other in names[1:]}
    return out


def syscalls_per_request(res, who):
    return (res[who].get("syscalls") or {}).get("per_request")


def top_calls(calls):
    """The calls made at least once per 20 requests, most frequent first."""
    return " ".join(f"{name} {v:.2f}" for name, v in calls.items() if v >= 0.05)


def _workload_headers(name, w):
    headers = ["server", "req/s", "rounds req/s", "p99", "CPU%", "wrk CPU%", "other CPU%",
               "req/CPU-s", "user us/req", "sys us/req", "B/resp", "calls/req"]
    if name == "big":
        headers.insert(4, "MiB/s")
    if w.coded:
        headers[-1:-1] = ["coding", "body B"]
    return headers + ["notes"]


def _workload_row(name, w, res, who):
    m = res["summary"][who]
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
    return row + ["; ".join(res[who]["notes"]) or ""]


def _spread(vals):
    vals = [v for v in vals if v is not None]
    return f"{min(vals):.2f}..{max(vals):.2f}" if vals else "-"


def _print_unlike_codings(res, names):
    codings = {who: res[who].get("answer", {}).get("coding") for who in names}
    unlike = [peer for peer in names[1:] if codings[peer] != codings["service"]]
    if unlike:
        print(f"the service answered {codings['service']}, "
              + ", ".join(f"{peer} {codings[peer]}" for peer in unlike)
              + ": those ratios compare different answers (see body B)")


def _print_ratio_lines(res, names):
    for other, r in res["summary"]["ratios"].items():
        print(f"service/{other}: req/s {fmt_num(r['rps'], 2)} (rounds {_spread(r['rounds_rps'])}), "
              f"req/CPU-s {fmt_num(r['req_per_cpu_s'], 2)} "
              f"(rounds {_spread(r['rounds_req_per_cpu_s'])})")
    for who in names:
        calls = (res[who].get("syscalls") or {}).get("calls")
        if calls:
            print(f"system calls per request, {who}: {top_calls(calls)}")


def print_workload(name, res, names, args):
    w = WORKLOADS[name]
    print(f"\n== {name}: {w.what}, {getattr(args, w.conns)} conns, "
          f"{args.rounds} x {args.duration} s")
    print_table(_workload_headers(name, w), [_workload_row(name, w, res, who) for who in names])
    if w.coded:
        _print_unlike_codings(res, names)
    _print_ratio_lines(res, names)


def _compared(results, peers):
    """The peers, and the bare responder when it took part in any workload."""
    return list(peers) + (["bare"] if any("bare" in res for res in results.values()) else [])


def _print_ratio_summary(results, peers, args, mode):
    print(f"\n== summary ({mode}; medians of {args.rounds} rounds; ratios service/peer of "
          "requests per server CPU-second, then of req/s)")
    others = _compared(results, peers)
    names = ["service"] + others
    headers = (["workload", "svc req/CPU-s"] + [f"/{p} CPU" for p in others]
               + [f"/{p} req/s" for p in others] + [f"{n} calls/req" for n in names]
               + ["notes"])
    rows = []
    for name, res in results.items():
        sm = res["summary"]
        ratios = sm["ratios"]
        notes = [f"{who}: {n}" for who in names if who in res for n in res[who]["notes"]]
        rows.append([name, fmt_num(sm["service"]["req_per_cpu_s"])]
                    + [fmt_num(ratios.get(p, {}).get("req_per_cpu_s"), 2) for p in others]
                    + [fmt_num(ratios.get(p, {}).get("rps"), 2) for p in others]
                    + [fmt_num(syscalls_per_request(res, n), 2) if n in res else "-"
                       for n in names]
                    + ["; ".join(notes)])
    print_table(headers, rows)


def _print_coded_bytes(results, peers):
    coded = [name for name in results if WORKLOADS[name].coded]
    if not coded:
        return
    print(f"\n== bytes per answer (Accept-Encoding: {ACCEPT_ENCODING}): the coding "
          "each server answered with and its body bytes; B/resp adds headers and framing")
    rows = []
    for name in coded:
        res = results[name]
        for who in [n for n in ["service"] + list(peers) if n in res]:
            answer = res[who].get("answer", {})
            rows.append([name, who, answer.get("coding", "-"),
                         fmt_num(answer.get("body_bytes")),
                         fmt_num(res["summary"][who]["bytes_per_response"]),
                         fmt_num(res["summary"][who]["req_per_cpu_s"])])
    print_table(["workload", "server", "coding", "body B", "B/resp", "req/CPU-s"], rows)


def _memory_row(who, m):
    if "error" in m:
        return [who, "-", "-", "-", "-", "-", m["error"]]
    return [who, fmt_num(m["rss_before_kib"]), fmt_num(m["rss_after_kib"]),
            fmt_num(m["kib_per_conn"], 2), m["held"], m["closed_by_server"],
            f"{m['failed']} failed" if m["failed"] else ""]


def _print_memory(memory, args):
    print(f"\n== idle keep-alive memory ({args.idle_conns} connections, one GET / each)")
    print_table(["server", "RSS before KiB", "RSS after KiB", "KiB/conn", "held",
                 "closed by server", "notes"], [_memory_row(who, m) for who, m in memory.items()])


def print_summary(results, memory, peers, args, mode):
    if results:
        _print_ratio_summary(results, peers, args, mode)
        _print_coded_bytes(results, peers)
    if memory:
        _print_memory(memory, args)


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


def _earlier_runs(path, mode):
    """The runs already in path, less one of the same mode; none when it cannot be read."""
    try:
        with open(path) as f:
            doc = json.load(f)
        doc["runs"] = [r for r in doc.get("runs", []) if r.get("mode") != mode]
        return doc
    except (OSError, ValueError):
        return {"runs": []}


def write_json(path, report, append):
    """Writes the run to path; with append, beside the file's runs of other modes."""
    doc = {"runs": []}
    if append and os.path.exists(path):
        doc = _earlier_runs(path, report["mode"])
    doc["runs"].append(report)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w") as f:
        json.dump(doc, f, indent=1)
