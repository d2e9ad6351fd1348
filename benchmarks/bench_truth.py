#!/usr/bin/env python3
"""Peers that misbehave in time, and what vk83ctl prints against them.

For each peer (a simulated module that answers twice, late, echoes, splits
its answers, or sits behind a slow link) runs

    vk83ctl -p PORT read module_temp sensor_type ch1 offset1

and counts the values printed: right (the module's), absent with an error,
wrong (another register's). Then times a failed try: how long from one
request to the next after a try that heard nothing, at 9600, 19200 and on a
0.55 s link, from vk83ctl's -v log.

  bench_truth.py --build BUILD [--ctl OTHER_VK83CTL] [--runs N]

--ctl runs another vk83ctl (an older build) against the same peers; the
simulator and the peers are always BUILD's.
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NETPEER = os.path.join(HERE, "..", "tests", "common", "netpeer.py")
FIELDS = ["module_temp", "sensor_type", "ch1", "offset1"]
RIGHT = {"module_temp": "29.1 °C", "sensor_type": "PT100", "ch1": "25.3 °C", "offset1": "0 °C"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, seconds=5):
    end = time.time() + seconds
    while time.time() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


class Peer:
    def __init__(self, build, sim_args, net=None, delay_ms=0):
        self.procs = []
        self.env = dict(os.environ)
        self.home = tempfile.mkdtemp()
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        sim = subprocess.Popen([os.path.join(build, "vk83sim"), "--com", "9", "--no-drift"] + sim_args,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        self.procs.append(sim)
        self.port = sim.stdout.readline().strip()
        if net:
            raw = free_port()
            conf = os.path.join(self.home, "ser2net.yaml")
            with open(conf, "w") as f:
                f.write("connection: &c1\n  accepter: tcp,127.0.0.1,%d\n  connector: serialdev,%s,9600n81,local\n"
                        % (raw, self.port))
            self.procs.append(subprocess.Popen(["/usr/sbin/ser2net", "-n", "-d", "-c", conf, "-P",
                                                os.path.join(self.home, "pid")],
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_listening(raw)
            port = raw
            if delay_ms:
                port = free_port()
                self.procs.append(subprocess.Popen([sys.executable, NETPEER, "delay", str(port), str(raw),
                                                    str(delay_ms)], stdout=subprocess.PIPE, text=True))
                self.procs[-1].stdout.readline()
            self.port = "tcp://127.0.0.1:%d" % port

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            p.wait()


def classify(ctl, peer, extra):
    r = subprocess.run([ctl, "-p", peer.port] + extra + ["read"] + FIELDS, capture_output=True, text=True,
                       env=peer.env, timeout=120)
    got = {}
    for line in r.stdout.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2:
            got[parts[0]] = parts[1].strip()
    right = sum(1 for f in FIELDS if got.get(f) == RIGHT[f])
    wrong = sum(1 for f in FIELDS if f in got and got[f] != RIGHT[f])
    absent = len(FIELDS) - right - wrong
    # An absent value must come with an error (exit code and message).
    if absent and (r.returncode == 0 or not r.stderr.strip()):
        wrong += absent
        absent = 0
    return right, absent, wrong, r.returncode


PEERS = (
    [("serial, copy %d ms later" % ms, ["--answer-twice", str(ms)], None, 0, []) for ms in (1, 2, 5, 8, 20)]
    + [("tcp://, copy %d ms later" % ms, ["--answer-twice", str(ms)], "tcp", 0, []) for ms in (1, 2, 5, 8, 20)]
    + [("serial, answers %.1f s late" % (ms / 1000), ["--reply-delay", str(ms)], None, 0, [])
       for ms in (600, 1100, 3000)]
    + [("tcp://, %.2f s each way, %s" % (ms / 1000, "fitted --timeout %d" % fit if fit else "default waits"), [], "tcp",
        ms, ["--timeout", str(fit)] if fit else []) for ms in (300, 550, 1000) for fit in (0, 2 * ms + 500)]
    + [("tcp://, reply split by %d ms" % ms, ["--split-reply", str(ms)], "tcp", 0, []) for ms in (50, 200)]
    + [("serial, adapter echoes", ["--echo"], None, 0, []), ("tcp://, adapter echoes", ["--echo"], "tcp", 0, [])]
)


def failed_try_cost(build, ctl, sim_args, net, delay_ms, extra):
    """Seconds from a failed try's request to the next request, from -v's log."""
    peer = Peer(build, sim_args, net, delay_ms)
    try:
        t0 = time.perf_counter()
        proc = subprocess.Popen([ctl, "-p", peer.port, "-v"] + extra + ["read", "ch1"], stderr=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, env=peer.env, text=True)
        stamps = []
        for line in proc.stderr:
            if line.startswith("["):
                stamps.append(time.perf_counter() - t0)
        proc.wait()
        return stamps[1] - stamps[0] if len(stamps) >= 2 else float("nan")
    finally:
        peer.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--ctl")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--only", choices=["peers", "cost"])
    a = ap.parse_args()
    ctl = a.ctl or os.path.join(a.build, "vk83ctl")
    if a.only != "cost":
        print("| peer | right | absent, with an error | wrong |")
        print("|---|---|---|---|")
        for name, sim_args, net, delay_ms, extra in PEERS:
            totals = [0, 0, 0]
            for _ in range(a.runs):
                peer = Peer(a.build, sim_args, net, delay_ms)
                try:
                    right, absent, wrong, _ = classify(ctl, peer, extra)
                finally:
                    peer.close()
                totals = [totals[0] + right, totals[1] + absent, totals[2] + wrong]
            print("| %s | %d | %d | %d |" % (name, *totals), flush=True)
    if a.only != "peers":
        silent = ["--misbehave", "silent", "--misbehave-count", "1"]
        for name, sim_args, net, delay_ms, extra in (
                ("9600, silent", silent, None, 0, []), ("19200, silent", silent, None, 0, ["--baud", "19200"]),
                ("tcp:// 0.55 s each way, silent", silent, "tcp", 550, []),
                ("tcp:// 0.55 s each way, the answer after the default wait", [], "tcp", 550, [])):
            cost = failed_try_cost(a.build, ctl, sim_args, net, delay_ms, extra)
            print("failed try, %s: next request %.2f s after it" % (name, cost), flush=True)


if __name__ == "__main__":
    main()
