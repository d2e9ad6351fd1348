#!/usr/bin/python3
"""vk83ctl watch --stations over a line of simulated modules paced as a wire
(vk83sim --stations, its default turnaround of 3 ms). Line use: the summed
wire time of the exchanges over the elapsed time, at --interval 0, for 1, 8
and 32 modules at 9600 and 19200 baud. A sample is two exchanges: CH1 and
CH2 (request 8 characters, reply 9) and the module temperature (8 and 7);
each exchange also holds two silences of 3.5 characters (1.75 ms above
19200) and the module's turnaround; a character at 8N1 is 10 bits. Then a
silent module among 8: the answering stations' samples against a line where
all answer, at 1 s and at --interval 0 (the first figure over the whole run,
the second once the silent one is waiting: the run's second half). One JSON
document on stdout.
Usage: bench_line.py --build DIR [--seconds S]
"""
import datetime
import json
import os
import signal
import subprocess
import sys
import tempfile

from desktop import build_arg, start_sim, stop

TURNAROUND_MS = 3.0
SAMPLE_CHARS = (8 + 9) + (8 + 7)


def seconds_arg():
    args = sys.argv[1:]
    return float(args[args.index("--seconds") + 1]) if "--seconds" in args else 60.0


def sample_wire_ms(baud):
    char_ms = 10 * 1000.0 / baud
    silence_ms = 1.75 if baud > 19200 else 3.5 * char_ms
    return SAMPLE_CHARS * char_ms + 2 * (2 * silence_ms + TURNAROUND_MS)


def watch(build, dev, env, baud, stations, interval, seconds=None, count=None):
    """The CSV rows of a watch: (seconds since the first row by its own time
    stamp, station, has values)."""
    cmd = [f"{build}/vk83ctl", "-p", dev, "-b", str(baud), "--timeout", "300", "watch", "--stations", stations,
           "--interval", str(interval), "--csv"]
    # Both exchanges with every sample, as the line use counts them, where
    # the module temperature has an interval of its own.
    if "--module-interval" in subprocess.run([f"{build}/vk83ctl", "--help"], capture_output=True, text=True).stdout:
        cmd += ["--module-interval", "0"]
    if count:
        cmd += ["--count", str(count)]
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    rows = []
    first = None
    if seconds:
        def stop_watch(*_):
            proc.send_signal(signal.SIGINT)
        signal.signal(signal.SIGALRM, stop_watch)
        signal.setitimer(signal.ITIMER_REAL, seconds)
    for line in proc.stdout:
        cells = line.strip().split(",")
        # time, station, three values, their reasons (no comma in these)
        if len(cells) == 8 and cells[1].isdigit():
            stamp = datetime.datetime.fromisoformat(cells[0]).timestamp()
            first = stamp if first is None else first
            rows.append((stamp - first, int(cells[1]), cells[2] != ""))
    proc.wait(timeout=60)
    signal.setitimer(signal.ITIMER_REAL, 0)
    return rows


def line_use(rows, baud):
    answered = [r for r in rows if r[2]]
    if len(answered) < 2:
        return 0.0
    # From the first row to the last: the samples after the first.
    elapsed_ms = (answered[-1][0] - answered[0][0]) * 1000
    return (len(answered) - 1) * sample_wire_ms(baud) / elapsed_ms


def main():
    build = build_arg()
    seconds = seconds_arg()
    doc = {"line_use": {}, "sample_wire_ms": {}, "silent": {}, "seconds": seconds}
    with tempfile.TemporaryDirectory() as config:
        with open(os.path.join(config, "vk83tool.ini"), "w") as f:
            f.write("[Ports]\nOnlyListed=true\n")
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        sim, dev = start_sim(build, 1, config, ["--stations", "1-32", "--silent", "40"])
        try:
            for baud in (9600, 19200):
                # Keys that are no numbers, for ./bench's table templates.
                doc["sample_wire_ms"][f"b{baud}"] = round(sample_wire_ms(baud), 2)
                doc["line_use"][f"b{baud}"] = {}
                for n in (1, 8, 32):
                    # About three seconds of samples each.
                    rounds = max(3, int(3000 / (n * sample_wire_ms(baud))))
                    rows = watch(build, dev, env, baud, f"1-{n}", 0, count=rounds)
                    doc["line_use"][f"b{baud}"][f"n{n}"] = round(line_use(rows, baud), 3)
        finally:
            stop(sim)
        # Station 8 silent, against all eight answering.
        for label, silent in (("all", "40"), ("one_silent", "8")):
            sim, dev = start_sim(build, 2, config, ["--stations", "1-8", "--silent", silent])
            try:
                at1 = watch(build, dev, env, 9600, "1-8", 1, count=int(seconds))
                at0 = watch(build, dev, env, 9600, "1-8", 0, seconds=seconds)
            finally:
                stop(sim)
            others = lambda rows, after=0.0: sum(1 for t, s, ok in rows if ok and s != 8 and t >= after)
            doc["silent"][label] = {"at1": others(at1), "at0": others(at0), "at0_second_half": others(at0, seconds / 2)}
    base, one = doc["silent"]["all"], doc["silent"]["one_silent"]
    doc["silent"]["ratio_at1"] = round(one["at1"] / max(1, base["at1"]), 3)
    doc["silent"]["ratio_at0"] = round(one["at0"] / max(1, base["at0"]), 3)
    doc["silent"]["ratio_at0_waiting"] = round(one["at0_second_half"] / max(1, base["at0_second_half"]), 3)
    print(json.dumps(doc))


if __name__ == "__main__":
    main()
