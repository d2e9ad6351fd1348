#!/usr/bin/python3
"""vk83ctl watch as a plant's gateway, over a line of simulated modules paced
as a wire (vk83sim --stations, turnaround 3 ms):
- silent: 16 stations at 19200, two silent, --interval 1: each answering
  station's rows with values over the rounds (the first minute included);
- line32: 32 stations at 9600 at 1 s: each station's mean time between rows
  with values;
- shared (with --serve): 8 stations at 9600 at 1 s and four Modbus TCP
  clients (pymodbus) reading as fast as they can: the sampler's rows with
  values over its rounds, the line's use (exchanges' wire time over the
  elapsed time) and the clients' median answer against one exchange's wire;
- served latency (with --serve) at 9600 and 19200, one client reading in
  turn, the sampler idle (one station at 60 s) and busy (16 stations at
  0 s): median and 99th percentile;
- quiet: one station at 1 s: wake-ups (context switches) a second; 32
  stations at 1 s (with --serve when it has it): CPU share and resident
  memory at the start and the end.
A program without --serve (an older vk83ctl) gets the figures it can give.
One JSON document on stdout.
Usage: bench_gateway.py --build DIR [--seconds S]
"""
import datetime
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from desktop import build_arg, start_sim, stop, task_counts, task_delta

TURNAROUND_MS = 3.0


def seconds_arg():
    args = sys.argv[1:]
    return float(args[args.index("--seconds") + 1]) if "--seconds" in args else 60.0


def exchange_wire_ms(baud, request=8, reply=9):
    char_ms = 10 * 1000.0 / baud
    silence_ms = 1.75 if baud > 19200 else 3.5 * char_ms
    return (request + reply) * char_ms + 2 * silence_ms + TURNAROUND_MS


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def serves(build):
    return "--serve" in subprocess.run([f"{build}/vk83ctl", "--help"], capture_output=True, text=True).stdout


class Watch:
    """A watch whose CSV rows are gathered as they come: (seconds since the
    start, station, has values)."""

    def __init__(self, build, dev, env, baud, stations, interval, extra=()):
        cmd = [f"{build}/vk83ctl", "-p", dev, "-b", str(baud), "watch", "--stations", stations, "--interval",
               str(interval), "--csv", *extra]
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.rows = []
        self.start = time.time()
        self.err = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.err.extend(self.proc.stderr), daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            cells = line.strip().split(",")
            if len(cells) == 5 and cells[1].isdigit():
                stamp = datetime.datetime.fromisoformat(cells[0]).timestamp()
                self.rows.append((stamp - self.start, int(cells[1]), cells[2] != ""))

    def served(self, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if any("is served on" in line for line in self.err):
                return True
            time.sleep(0.05)
        return False

    def end(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        time.sleep(0.2)
        return self.rows


def silent(build, config, env, seconds):
    sim, dev = start_sim(build, 1, config, ["--stations", "1-16", "--silent", "8,16"])
    try:
        w = Watch(build, dev, env, 19200, "1-16", 1)
        time.sleep(seconds)
        rows = w.end()
    finally:
        stop(sim)
    # Against the samples the interval promises over the span, the first
    # second's included.
    due = int(seconds)
    per = [sum(1 for r in rows if r[1] == s and r[2] and r[0] < seconds) / due for s in range(1, 17) if s not in (8, 16)]
    return {"due": due, "worst": round(min(per), 4), "mean": round(sum(per) / len(per), 4)}


def line32(build, config, env, seconds):
    sim, dev = start_sim(build, 2, config, ["--stations", "1-32"])
    try:
        w = Watch(build, dev, env, 9600, "1-32", 1)
        time.sleep(seconds)
        rows = w.end()
    finally:
        stop(sim)
    gaps = []
    for s in range(1, 33):
        t = [r[0] for r in rows if r[1] == s and r[2]]
        if len(t) > 2:
            gaps.append((t[-1] - t[1]) / (len(t) - 2))
    return {"period_s_mean": round(sum(gaps) / len(gaps), 3) if gaps else None,
            "period_s_worst": round(max(gaps), 3) if gaps else None}


def client_loop(port, unit, stop_at, times):
    from pymodbus.client import ModbusTcpClient
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
    c.connect()
    while time.time() < stop_at:
        t = time.perf_counter()
        r = c.read_holding_registers(40, 2, slave=unit)
        if not r.isError():
            times.append((time.perf_counter() - t) * 1000)
    c.close()


def shared(build, config, env, seconds):
    sim, dev = start_sim(build, 3, config, ["--stations", "1-8"])
    port = free_port()
    try:
        w = Watch(build, dev, env, 9600, "1-8", 1, ["--serve", str(port)])
        if not w.served():
            raise RuntimeError("the watch did not serve")
        stop_at = time.time() + seconds
        times = [[] for _ in range(4)]
        threads = [threading.Thread(target=client_loop, args=(port, k + 1, stop_at, times[k])) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        rows = w.end()
    finally:
        stop(sim)
    sampled = sum(1 for r in rows if r[2] and r[0] < seconds) / (8 * int(seconds))
    answers = [x for k in times for x in k]
    wire = exchange_wire_ms(9600)
    # The sampler's CH exchanges, its module temperatures (about one per
    # station per 30 s) and every client's answered read.
    busy_ms = sum(1 for r in rows if r[2]) * wire + len(answers) * wire
    elapsed_ms = seconds * 1000
    return {"sampler": round(sampled, 4), "line_use": round(busy_ms / elapsed_ms, 3),
            "client_median_ms": round(statistics.median(answers), 1) if answers else None,
            "exchange_wire_ms": round(wire, 1), "client_answers": len(answers)}


def latency(build, config, env, baud, busy, seconds):
    sim, dev = start_sim(build, 4, config, ["--stations", "1-16"])
    port = free_port()
    try:
        stations, interval = ("1-16", 0) if busy else ("1", 60)
        w = Watch(build, dev, env, baud, stations, interval, ["--serve", str(port)])
        if not w.served():
            raise RuntimeError("the watch did not serve")
        times = []
        client_loop(port, 2, time.time() + seconds, times)
        w.end()
    finally:
        stop(sim)
    times.sort()
    if not times:
        return {"n": 0}
    return {"median_ms": round(statistics.median(times), 1), "p99_ms": round(times[int(len(times) * 0.99)], 1),
            "n": len(times)}


def quiet(build, config, env, seconds, serve):
    out = {}
    sim, dev = start_sim(build, 5, config, ["--stations", "1"])
    try:
        w = Watch(build, dev, env, 9600, "1", 1)
        time.sleep(2)
        before = task_counts(w.proc.pid)
        time.sleep(seconds)
        _, switches, _ = task_delta(before, task_counts(w.proc.pid))
        w.end()
        out["one_station_wakeups_per_s"] = round(switches / seconds, 1)
    finally:
        stop(sim)
    sim, dev = start_sim(build, 6, config, ["--stations", "1-32"])
    try:
        extra = ["--serve", str(free_port())] if serve else []
        w = Watch(build, dev, env, 9600, "1-32", 1, extra)
        time.sleep(3)
        rss0 = rss_kib(w.proc.pid)
        before = task_counts(w.proc.pid)
        time.sleep(seconds)
        cpu, _, _ = task_delta(before, task_counts(w.proc.pid))
        out["line32_cpu_percent"] = round(cpu / 1e9 / seconds * 100, 2)
        out["line32_rss_kib"] = [rss0, rss_kib(w.proc.pid)]
        w.end()
    finally:
        stop(sim)
    return out


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def main():
    build = build_arg()
    seconds = seconds_arg()
    serve = serves(build)
    doc = {"seconds": seconds, "serves": serve}
    with tempfile.TemporaryDirectory() as config:
        with open(os.path.join(config, "vk83tool.ini"), "w") as f:
            f.write("[Ports]\nOnlyListed=true\n")
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        doc["silent"] = silent(build, config, env, seconds)
        print(json.dumps(doc), file=sys.stderr, flush=True)
        doc["line32"] = line32(build, config, env, min(seconds, 30))
        print(json.dumps(doc), file=sys.stderr, flush=True)
        doc["quiet"] = quiet(build, config, env, min(seconds, 20), serve)
        print(json.dumps(doc), file=sys.stderr, flush=True)
        if serve:
            doc["shared"] = shared(build, config, env, min(seconds, 30))
            doc["latency"] = {f"b{baud}_{'busy' if busy else 'idle'}": latency(build, config, env, baud, busy, 10)
                              for baud in (9600, 19200) for busy in (False, True)}
    print(json.dumps(doc))


if __name__ == "__main__":
    main()
