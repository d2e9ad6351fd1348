#!/usr/bin/python3
"""Runs every benchmark program several times, takes the median of each
figure and fills the figure tables of docs/performance.md. Called by ./bench
inside a virtual X server (xvfb-run).

Each program under benchmarks/ prints one JSON document on stdout: the
compiled ones (bench_*.cpp) from <build>/bench/, the ones that watch whole
processes (bench_*.py) with --build. The document's prose is written by hand;
between "<!-- bench: template" and "<!-- bench: end -->" it holds each table
as a template whose {program[key]} fields this script fills. Nothing here
judges a figure.
"""
import argparse
import datetime
import json
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Program, runs, runs with --quick, arguments with --quick.
PROGRAMS = [
    ("bench_startup_ext", 5, 1, []),
    ("bench_startup", 5, 1, []),
    ("bench_window", 5, 1, []),
    ("bench_idle", 3, 1, ["--seconds", "10"]),
    ("bench_latency", 3, 1, []),
    ("bench_live", 1, 1, ["--minutes", "2"]),
    ("bench_trend", 3, 1, []),
    ("bench_scan", 1, 1, []),
    ("bench_ports", 3, 1, []),
    ("bench_cli", 30, 3, []),
    ("bench_network", 3, 1, []),
    ("bench_mqtt", 1, 1, ["--seconds", "20", "--fanin", "4", "--fanin-seconds", "10"]),
    ("bench_line", 1, 1, ["--seconds", "10"]),
    ("bench_gateway", 1, 1, ["--seconds", "20"]),
    ("bench_mqtt_line", 1, 1, ["--seconds", "90", "--loss-seconds", "30"]),
]

TEMPLATE = re.compile(r"(<!-- bench: template\n(.*?)-->\n)(.*?)(<!-- bench: end -->)", re.S)


def log(text):
    print(text, file=sys.stderr, flush=True)


def command(name, build):
    compiled = os.path.join(build, "bench", name)
    if os.path.exists(compiled):
        return [compiled]
    return [sys.executable, os.path.join(ROOT, "benchmarks", name + ".py"), "--build", build]


def run_once(cmd):
    """The program's JSON document; its stderr goes straight through."""
    out = subprocess.run(cmd, stdout=subprocess.PIPE, text=True, timeout=1800)
    if out.returncode != 0:
        raise RuntimeError(f"{os.path.basename(cmd[-1] if cmd[0] == sys.executable else cmd[0])} "
                           f"exited with {out.returncode}")
    return json.loads(out.stdout)


def medians(runs):
    """One document from several: the median of each number, the last run's
    value of anything else."""
    first = runs[-1]
    if isinstance(first, dict):
        keys = {k for r in runs if isinstance(r, dict) for k in r}
        return {k: medians([r[k] for r in runs if isinstance(r, dict) and k in r]) for k in keys}
    if all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in runs):
        return statistics.median(runs)
    return first


def machine():
    def first_line(path, prefix):
        with open(path) as f:
            return next((line.split(":", 1)[1].strip() for line in f if line.startswith(prefix)), "?")

    def version(pkg):
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        return out.stdout.strip() or "?"

    return {"nproc": os.cpu_count(), "cpu": first_line("/proc/cpuinfo", "model name"),
            "mem_gib": int(first_line("/proc/meminfo", "MemTotal").split()[0]) / 1048576,
            "kernel": os.uname().release, "debian": open("/etc/debian_version").read().strip(),
            "qt": version("libqt6core6"), "cutecom": version("cutecom"),
            "load": " ".join(open("/proc/loadavg").read().split()[:3])}


def fill_cell(text, results):
    try:
        return text.format_map(results)
    except (KeyError, IndexError, ValueError, TypeError, ZeroDivisionError):
        return " n/a "  # a figure this run could not take


def fill(document, results):
    """The document with every template's filled copy in place of the last one."""
    def one(m):
        rows = ["|".join(fill_cell(cell, results) for cell in line.split("|")) for line in m.group(2).splitlines()]
        return m.group(1) + "\n".join(rows) + "\n" + m.group(4)
    return TEMPLATE.sub(one, document)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build")
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "performance.md"))
    ap.add_argument("--quick", action="store_true", help="one run of each, shorter idle spans, no document written")
    ap.add_argument("--only", help="comma-separated programs to run (startup_ext, window, idle, ...): "
                                   "prints the tables, leaves the document alone")
    ap.add_argument("--from-json", help="fill the document again from a saved run's results, measuring nothing")
    args = ap.parse_args()
    failed = []
    with open(args.out) as f:
        document = f.read()
    if args.from_json:
        with open(args.from_json) as f:
            results = json.load(f)
    else:
        if not args.build:
            ap.error("--build is needed to measure")
        build = os.path.abspath(args.build)
        results = {"machine": machine(),
                   "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")}
        programs = PROGRAMS
        if args.only:
            programs = [p for p in PROGRAMS if p[0].removeprefix("bench_") in args.only.split(",")]
        for name, runs, quick_runs, quick_args in programs:
            cmd = command(name, build) + (quick_args if args.quick else [])
            count = quick_runs if args.quick else runs
            log(f"== {name}, {count} run(s)")
            started = time.monotonic()
            docs = []
            try:
                for i in range(count):
                    docs.append(run_once(cmd))
                    log(f"  run {i + 1}: {json.dumps(docs[-1], separators=(',', ':'))[:300]}")
            except (RuntimeError, subprocess.TimeoutExpired, json.JSONDecodeError) as e:
                # One missing figure should not lose the rest: the table says n/a.
                log(f"  could not measure: {e}")
            if docs:
                results[name.removeprefix("bench_")] = dict(medians(docs), runs=len(docs))
            if len(docs) < count:
                failed.append(f"{name} ({len(docs)} of {count} runs)")
            log(f"  ({time.monotonic() - started:.0f} s)")
        saved = os.path.join(build, "bench-results-only.json" if args.only else "bench-results.json")
        with open(saved, "w") as f:
            json.dump(results, f, indent=1)
        log(f"results: {saved}")
    filled = fill(document, results)
    tables = "\n\n".join(m.group(3).rstrip("\n") for m in TEMPLATE.finditer(filled))
    print(tables)
    if args.quick or args.only:
        log("--quick or --only: docs/performance.md left as it was")
    else:
        with open(args.out, "w") as f:
            f.write(filled)
        log(f"written to {os.path.relpath(args.out, ROOT)}")
    if failed:
        log(f"runs missing: {', '.join(failed)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
