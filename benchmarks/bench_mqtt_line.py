#!/usr/bin/python3
"""vk83ctl watch --stations --mqtt: a line of simulated modules (vk83sim
--stations, paced as a wire at 38400 baud, where a module's sample takes
about 25 ms) published through one connection into a broker of its own
(Debian's mosquitto on a free port of 127.0.0.1).
- Cost: 32 modules at 1 s for --seconds (90 at least): vk83ctl's CPU time
  as a share of one core over the whole run and after the first minute, and
  its resident memory every 5 s (at 5 s, at 60 s and at the end).
- Nothing lost: 16 modules at 1 s, the broker stopped for 10 s in the middle
  of --loss-seconds: per module, the samples taken (the watch's CSV rows)
  against those a subscriber with a lasting session received, and whether
  they came in the order taken.
One JSON document on stdout.
Usage: bench_mqtt_line.py --build DIR [--seconds S] [--loss-seconds S]
"""
import argparse
import csv
import json
import os
import pwd
import socket
import subprocess
import tempfile
import time

from desktop import start_sim, stop

BAUD = "38400"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


class Broker:
    def __init__(self, work):
        self.port = free_port()
        self.conf = os.path.join(work, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                    f"user {pwd.getpwuid(os.getuid()).pw_name}\npersistence true\n"
                    f"persistence_location {work}/\nmax_queued_messages 1000000\n")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("mosquitto did not come up")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


def subscriber(broker, topic, out, client_id):
    return subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-v", "-c",
                             "-i", client_id, "-t", topic], stdout=out, stderr=subprocess.DEVNULL)


def cost(build, work, env, seconds):
    os.makedirs(os.path.join(work, "cost"))
    broker = Broker(os.path.join(work, "cost"))
    broker.start()
    sim, dev = start_sim(build, 1, work, ["--stations", "1-32"])
    watch = None
    try:
        watch = subprocess.Popen([f"{build}/vk83ctl", "-p", dev, "-b", BAUD, "watch", "--stations", "1-32",
                                  "--interval", "1", "--mqtt", f"mqtt://127.0.0.1:{broker.port}/cost", "--quiet"],
                                 env=env, stderr=subprocess.DEVNULL)
        start = time.monotonic()
        rss = []
        cpu_at_minute = None
        while time.monotonic() - start < seconds:
            time.sleep(5)
            rss.append(rss_kb(watch.pid))
            if cpu_at_minute is None and time.monotonic() - start >= 60:
                cpu_at_minute = (cpu_ms(watch.pid), time.monotonic())
        total = cpu_ms(watch.pid)
        elapsed = time.monotonic() - start
        after = (total - cpu_at_minute[0]) / ((time.monotonic() - cpu_at_minute[1]) * 10)
        return {
            "cost_modules": 32, "cost_seconds": round(elapsed),
            "cost_cpu_percent": total / (elapsed * 10),
            "cost_cpu_percent_after_minute": after,
            "cost_rss_kb_first": rss[0], "cost_rss_kb_at_minute": rss[min(11, len(rss) - 1)],
            "cost_rss_kb_end": rss[-1], "cost_rss_kb_max": max(rss),
        }
    finally:
        if watch and watch.poll() is None:
            watch.terminate()
            watch.wait()
        stop(sim)
        broker.stop()


def nothing_lost(build, work, env, seconds):
    folder = os.path.join(work, "loss")
    os.makedirs(folder)
    broker = Broker(folder)
    broker.start()
    received_path = os.path.join(folder, "received")
    with open(received_path, "w") as out:
        sub = subscriber(broker, "loss/+/state", out, "bench-loss")
        time.sleep(0.5)
    sim, dev = start_sim(build, 2, work, ["--stations", "1-16"])
    taken_path = os.path.join(folder, "taken.csv")
    watch = None
    try:
        with open(taken_path, "w") as taken_out:
            watch = subprocess.Popen([f"{build}/vk83ctl", "-p", dev, "-b", BAUD, "watch", "--stations", "1-16",
                                      "--interval", "1", "--count", str(seconds), "--csv",
                                      "--names", ",".join(f"{s}=m{s}" for s in range(1, 17)),
                                      "--mqtt", f"mqtt://127.0.0.1:{broker.port}/loss"],
                                     env=env, stdout=taken_out, stderr=subprocess.DEVNULL)
            time.sleep(seconds / 3)
            broker.stop()
            sub.terminate()
            sub.wait()
            time.sleep(10)
            broker.start()
            with open(received_path, "a") as out:
                sub = subscriber(broker, "loss/+/state", out, "bench-loss")
                watch_exit = watch.wait(timeout=seconds + 120)
                time.sleep(2)
                sub.terminate()
                sub.wait()
        taken = {}
        with open(taken_path) as f:
            for row in csv.DictReader(f):
                taken.setdefault(f"m{row['station']}", []).append(row["time"])
        received = {}
        for line in open(received_path):
            if not line.strip():
                continue
            topic, payload = line.split(" ", 1)
            times = received.setdefault(topic.split("/")[1], [])
            stamp = json.loads(payload)["time"]
            # At least once: a sample in flight as the broker went may come twice.
            if stamp not in times:
                times.append(stamp)
        lost = sum(len(set(t) - set(received.get(m, []))) for m, t in taken.items())
        in_order = all(received.get(m, []) == [s for s in t if s in received.get(m, [])] for m, t in taken.items())
        return {
            "loss_modules": len(taken), "loss_seconds": seconds, "loss_broker_away_s": 10, "loss_exit": watch_exit,
            "loss_taken": sum(len(t) for t in taken.values()),
            "loss_received": sum(len(r) for r in received.values()),
            "loss_lost": lost, "loss_in_order": in_order,
        }
    finally:
        if watch and watch.poll() is None:
            watch.kill()
        if sub.poll() is None:
            sub.kill()
        stop(sim)
        broker.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--seconds", type=int, default=180)
    ap.add_argument("--loss-seconds", type=int, default=40)
    args = ap.parse_args()
    if args.seconds < 90:
        ap.error("--seconds: at least 90, so that a minute's start-up is followed by a stretch of its own")
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "vk83tool.ini"), "w") as f:
            f.write("[Ports]\nOnlyListed=true\n")
        env = dict(os.environ, XDG_CONFIG_HOME=work)
        doc = cost(build, work, env, args.seconds)
        doc.update(nothing_lost(build, work, env, args.loss_seconds))
        print(json.dumps(doc))


if __name__ == "__main__":
    main()
