#!/usr/bin/python3
"""Idle cost and resident memory of vk83tool beside cutecom, under an X
server (./bench runs it in Xvfb): both programs up, each with its own
simulated module at 9600 baud; CPU time and wake-ups over the same span with
no port opened yet, with the port open, and (the tool alone) after its port
was closed again;
resident memory once loaded and with the port open. One JSON document on
stdout. Usage: bench_idle.py --build DIR [--seconds N]
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

from desktop import (TOOL_MAIN_SIZE, Screen, build_arg, button_centre, click, desktop_env, holds, log, start_sim,
                     stop, task_counts, task_delta)

CUTECOM_OPEN_BUTTON = (50, 43)  # "Open", top left of cutecom 0.51's window
TOOL_X = 700  # the tool's window sits right of cutecom's


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024


def rss_parts_mib(pid):
    """Resident memory of font files, Qt libraries and plugins, and the OpenGL
    driver (Mesa and the LLVM it loads)."""
    kb = {"fonts": 0, "qt": 0, "gl": 0}
    name = ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = fields[5] if len(fields) > 5 else ""
            elif fields and fields[0] == "Rss:":
                if name.startswith("/usr/share/fonts/"):
                    kb["fonts"] += int(fields[1])
                elif re.search(r"/libQt\d", name) or "/qt6/plugins/" in name or "/qt5/plugins/" in name:
                    kb["qt"] += int(fields[1])
                elif "/dri/" in name or re.search(r"/lib(LLVM|GLX_mesa|gallium|glapi)", name):
                    kb["gl"] += int(fields[1])
    return {f"{name}_mib": value / 1024 for name, value in kb.items()}


def measure(pids, seconds):
    """CPU ms per minute and wake-ups (context switches) per second of each process."""
    before = {name: task_counts(pid) for name, pid in pids.items()}
    time.sleep(seconds)
    out = {}
    for name, pid in pids.items():
        cpu, switches, threads = task_delta(before[name], task_counts(pid))
        out[name] = {"cpu_ms_per_min": cpu / 1e6 * 60 / seconds,
                     "wakeups_per_s": switches / seconds, "threads": threads}
    return out


def click_until(want_open, targets):
    """Clicks each (pid, device, button) until the process holds its device or not."""
    for _ in range(3):
        for pid, device, button in targets:
            if holds(pid, device) != want_open:
                click(*button)
        time.sleep(0.5)
    state = {pid: holds(pid, device) for pid, device, _ in targets}
    if any(v != want_open for v in state.values()):
        raise RuntimeError(f"ports {'open' if want_open else 'closed'} after clicking (pid: holds): {state}")


def main():
    build = build_arg()
    seconds = int(sys.argv[sys.argv.index("--seconds") + 1]) if "--seconds" in sys.argv else 60
    open_button, close_button = button_centre("cmdOpenPort"), button_centre("cmdClosePort")
    screen = Screen()
    procs = []
    with tempfile.TemporaryDirectory() as tool_cfg, tempfile.TemporaryDirectory() as cc_cfg:
        try:
            # The tool: the remembered port preselects COM1, the module's
            # pseudo-terminal; no real serial device is listed.
            with open(os.path.join(tool_cfg, "vk83tool.ini"), "w") as f:
                f.write("[Config]\nComPort=1\n[Ports]\nOnlyListed=true\n")
            sim1, dev1 = start_sim(build, 1, tool_cfg)
            procs.append(sim1)
            sim2, dev2 = start_sim(build, 2, cc_cfg)
            procs.append(sim2)
            # cutecom: one session on the second module at 9600 8N1. Its
            # auto-reconnect would close a pseudo-terminal at once, as the
            # port enumeration never lists one.
            os.makedirs(os.path.join(cc_cfg, "CuteCom"))
            with open(os.path.join(cc_cfg, "CuteCom", "CuteCom5.conf"), "w") as f:
                f.write("[sessions]\n1\\BaudRate=9600\n1\\DataBits=8\n1\\Device=%s\n1\\FlowControl=0\n"
                        "1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n1\\autoReconnect=false\n1\\name=Default\n"
                        "1\\showCtrlCharacters=false\n1\\showTimestamp=false\nsize=1\n" % dev2)
            screen.drain()
            cc = subprocess.Popen(["cutecom"], env=desktop_env(cc_cfg), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            procs.append(cc)
            ccw = screen.wait_map(lambda pid, w, h: pid == cc.pid and w > 100 and h > 100, 20)
            tool = subprocess.Popen([f"{build}/vk83tool"], env=desktop_env(tool_cfg), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            procs.append(tool)
            toolw = screen.wait_map(lambda pid, w, h: pid == tool.pid and (w, h) == TOOL_MAIN_SIZE, 20)
            if not ccw or not toolw:
                raise RuntimeError("cutecom or vk83tool did not show its window within 20 s")
            # Side by side, so that each click lands on its own window; then
            # time for the splash to close and the loads to settle.
            screen.move(ccw[1], 0, 0)
            screen.move(toolw[1], TOOL_X, 0)
            time.sleep(1.5)
            pids = {"vk83tool": tool.pid, "cutecom": cc.pid}
            out = {name: {"rss_loaded_mib": rss_mib(pid), **rss_parts_mib(pid)} for name, pid in pids.items()}
            phases = [("never_opened", measure(pids, seconds))]
            click_until(True, [(tool.pid, dev1, (TOOL_X + open_button[0], open_button[1])),
                               (cc.pid, dev2, CUTECOM_OPEN_BUTTON)])
            time.sleep(1.0)
            for name, pid in pids.items():
                out[name]["rss_open_mib"] = rss_mib(pid)
            phases.append(("open", measure(pids, seconds)))
            # Only the tool closes its port again: the poll timer's cost after a close.
            click_until(False, [(tool.pid, dev1, (TOOL_X + close_button[0], close_button[1]))])
            time.sleep(1.0)
            phases.append(("closed_again", measure({"vk83tool": tool.pid}, seconds)))
            for phase, figures in phases:
                for name in figures:
                    out[name][phase] = figures[name]
            log(f"  idle: vk83tool wake-ups/s never opened {out['vk83tool']['never_opened']['wakeups_per_s']:.1f}, "
                f"open {out['vk83tool']['open']['wakeups_per_s']:.1f}, "
                f"closed again {out['vk83tool']['closed_again']['wakeups_per_s']:.1f}")
        finally:
            for p in reversed(procs):
                stop(p)
    out["seconds"] = seconds
    out["open_button"] = {"x": open_button[0], "y": open_button[1]}
    print(json.dumps(out, indent=1))


if __name__ == "__main__":
    main()
