#!/usr/bin/python3
"""vk83ctl watch --mqtt, beside a broker of its own (Debian's mosquitto on a
free port of 127.0.0.1):
- CPU: two watches at 1 s for --seconds, each on its own simulated module,
  side by side: one publishing (--mqtt --quiet), one writing CSV to a file;
  the CPU time each process used, from the kernel's accounting at its exit.
- Fan-in: N watches (--fanin, default 16), each on its own simulated module,
  publishing at 1 s into the one broker for --fanin-seconds, while one
  subscriber counts what arrives: samples taken (printed by the watches)
  against samples received, and the broker's CPU time.
Both parts run at the same time. One JSON document on stdout.
Usage: bench_mqtt.py --build DIR [--seconds S] [--fanin N] [--fanin-seconds S]
"""
import argparse
import json
import os
import pwd
import socket
import subprocess
import tempfile
import time

from desktop import start_sim, stop


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_ms_of_child(proc):
    """CPU time of a finished child, from wait4."""
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    return (usage.ru_utime + usage.ru_stime) * 1000


def cpu_ms_of_pid(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) * 1000 / ticks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--seconds", type=int, default=600)
    ap.add_argument("--fanin", type=int, default=16)
    ap.add_argument("--fanin-seconds", type=int, default=300)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    ctl = f"{build}/vk83ctl"
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "vk83tool.ini"), "w") as f:
            f.write("[Ports]\nOnlyListed=true\n")
        port = free_port()
        with open(os.path.join(work, "mosquitto.conf"), "w") as f:
            f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\nuser {pwd.getpwuid(os.getuid()).pw_name}\n"
                    "max_queued_messages 1000000\n")
        broker = subprocess.Popen(["mosquitto", "-c", os.path.join(work, "mosquitto.conf")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sims, procs = [], []
        try:
            for _ in range(100):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                    break
                except OSError:
                    time.sleep(0.05)
            url = f"mqtt://127.0.0.1:{port}/bench"
            env = dict(os.environ, XDG_CONFIG_HOME=work)
            devs = []
            for com in range(1, args.fanin + 3):
                sim, dev = start_sim(build, com, work, ["--set", f"0x0021={1000 + com}"])
                sims.append(sim)
                devs.append(dev)
            received = os.path.join(work, "received")
            sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-v",
                                    "-t", "bench/+/state"], stdout=open(received, "w"), stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            count = str(args.seconds)
            csv_out = open(os.path.join(work, "watch.csv"), "w")
            cpu_mqtt = subprocess.Popen([ctl, "-p", devs[0], "watch", "--count", count, "--mqtt",
                                         f"mqtt://127.0.0.1:{port}/cpu", "--quiet"], env=env,
                                        stderr=subprocess.DEVNULL)
            cpu_csv = subprocess.Popen([ctl, "-p", devs[1], "watch", "--count", count, "--csv"], env=env,
                                       stdout=csv_out, stderr=subprocess.DEVNULL)
            broker_cpu_before = cpu_ms_of_pid(broker.pid)
            fan = []
            for dev in devs[2:]:
                out = open(os.path.join(work, f"taken-{len(fan)}"), "w")
                fan.append(subprocess.Popen([ctl, "-p", dev, "watch", "--count", str(args.fanin_seconds), "--mqtt", url],
                                            env=env, stdout=out, stderr=subprocess.DEVNULL))
            procs = [cpu_mqtt, cpu_csv] + fan
            for p in fan:
                if p.wait(timeout=args.fanin_seconds + 120) != 0:
                    raise RuntimeError(f"a fan-in watch exited with {p.returncode}")
            broker_cpu = cpu_ms_of_pid(broker.pid) - broker_cpu_before
            time.sleep(1)
            taken = sum(sum(1 for _ in open(os.path.join(work, f"taken-{i}"))) for i in range(len(fan)))
            lines = [line.split(" ", 1) for line in open(received) if line.strip()]
            unique = {(topic, json.loads(payload)["time"]) for topic, payload in lines}
            mqtt_ms = cpu_ms_of_child(cpu_mqtt)
            csv_ms = cpu_ms_of_child(cpu_csv)
            print(json.dumps({
                "seconds": args.seconds,
                "cpu_mqtt_ms": mqtt_ms, "cpu_csv_ms": csv_ms,
                "cpu_mqtt_ms_per_min": mqtt_ms * 60 / args.seconds, "cpu_csv_ms_per_min": csv_ms * 60 / args.seconds,
                "cpu_ratio": mqtt_ms / csv_ms if csv_ms else None,
                "fanin_n": len(fan), "fanin_seconds": args.fanin_seconds,
                "fanin_taken": taken, "fanin_received": len(unique), "fanin_lost": taken - len(unique),
                "fanin_duplicates": len(lines) - len(unique),
                "broker_cpu_ms": broker_cpu, "broker_cpu_percent": broker_cpu / (args.fanin_seconds * 10),
            }))
        finally:
            for p in procs:
                if p.poll() is None:
                    p.kill()
            for sim in sims:
                stop(sim)
            for p in [broker] + ([sub] if "sub" in locals() else []):
                p.terminate()
                p.wait()


if __name__ == "__main__":
    main()
