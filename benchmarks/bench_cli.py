#!/usr/bin/python3
"""vk83ctl against mbpoll on the same simulated module, each process timed
from start to exit: one CH1 read each, then vk83ctl reading every field,
against the wire time of the frames the module logged for it (9600 baud,
8N1: ten bits a byte, and the slave's 3.5-character silence before each
answer). mbpoll refuses station 0, so both address station 1, which the
module answers too. The CH1 reads are taken again beside other work: one
CPU kept busy (one spinning process at normal priority), then every CPU.
One JSON document on stdout.
Usage: bench_cli.py --build DIR
"""
import json
import os
import subprocess
import tempfile
import time

from desktop import build_arg, start_sim, stop

BAUD = 9600
BITS_PER_BYTE = 10
SLAVE_GAP_CHARS = 3.5


def timed(cmd, env):
    t0 = time.perf_counter()
    out = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
    ms = (time.perf_counter() - t0) * 1000
    if out.returncode != 0:
        raise RuntimeError(f"{os.path.basename(cmd[0])} exited with {out.returncode}: {out.stderr.strip()}")
    return ms


def busy_cpus(count):
    """count spinning processes, until stopped."""
    return [subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"]) for _ in range(count)]


def frame_bytes(lines, direction):
    """Bytes of the frames vk83sim logged in one direction ("RX", "TX")."""
    total = 0
    for line in lines:
        words = line.split("] ", 1)[-1].split()
        if words and words[0] == direction:
            total += sum(1 for w in words[1:] if len(w) == 2 and all(c in "0123456789ABCDEF" for c in w))
    return total


def main():
    build = build_arg()
    with tempfile.TemporaryDirectory() as config:
        with open(os.path.join(config, "vk83tool.ini"), "w") as f:
            f.write("[Ports]\nOnlyListed=true\n")
        log_path = os.path.join(config, "sim.log")
        with open(log_path, "w") as sim_log:
            sim, dev = start_sim(build, 1, config, ["-v"], stderr=sim_log)
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        try:
            ctl_one = [f"{build}/vk83ctl", "-p", dev, "-b", "9600", "-a", "1", "read", "ch1"]
            # Register 0x0028 is reference 41 in mbpoll's 1-based numbering.
            mb_one = ["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-t", "4", "-r", "41", "-c", "1",
                      "-1", "-o", "0.5", dev]
            ctl_all = [f"{build}/vk83ctl", "-p", dev, "-b", "9600", "-a", "1", "read"]
            for cmd in (ctl_one, mb_one, ctl_all):  # warm the file cache
                timed(cmd, env)
            out = {"ctl_one_ms": timed(ctl_one, env), "mbpoll_one_ms": timed(mb_one, env)}
            for key, count in (("one_cpu_busy", 1), ("loaded", os.cpu_count() or 1)):
                spinners = busy_cpus(count)
                try:
                    time.sleep(0.3)  # the spinners have their CPUs
                    out[f"ctl_one_{key}_ms"] = timed(ctl_one, env)
                    out[f"mbpoll_one_{key}_ms"] = timed(mb_one, env)
                finally:
                    for p in spinners:
                        p.kill()
                        p.wait()
            out["load_processes"] = os.cpu_count() or 1
            logged = os.path.getsize(log_path)
            out["ctl_all_ms"] = timed(ctl_all, env)
            time.sleep(0.2)  # the module's log of the last answer
            with open(log_path, errors="replace") as f:
                f.seek(logged)
                lines = f.read().splitlines()
        finally:
            stop(sim)
    out["exchanges"] = sum(1 for line in lines if " TX " in line)
    out["request_bytes"] = frame_bytes(lines, "RX")
    out["reply_bytes"] = frame_bytes(lines, "TX")
    chars = out["request_bytes"] + out["reply_bytes"] + SLAVE_GAP_CHARS * out["exchanges"]
    out["wire_all_ms"] = chars * BITS_PER_BYTE / BAUD * 1000
    out["one_ratio"] = out["ctl_one_ms"] / out["mbpoll_one_ms"]
    out["one_loaded_ratio"] = out["ctl_one_loaded_ms"] / out["mbpoll_one_loaded_ms"]
    out["one_cpu_busy_ratio"] = out["ctl_one_one_cpu_busy_ms"] / out["mbpoll_one_one_cpu_busy_ms"]
    out["all_ratio"] = out["ctl_all_ms"] / out["wire_all_ms"]
    print(json.dumps(out, indent=1))


if __name__ == "__main__":
    main()
