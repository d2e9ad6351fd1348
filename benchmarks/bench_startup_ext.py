#!/usr/bin/python3
"""Start-up of vk83tool seen from outside, under an X server (./bench runs
it in Xvfb): from just before the process starts to the map of its splash and
of its main window. A first start warms the file cache and is not counted.
One JSON document on stdout. Usage: bench_startup_ext.py --build DIR
"""
import json
import subprocess
import tempfile
import time

from desktop import TOOL_MAIN_SIZE, TOOL_SPLASH_SIZE, Screen, build_arg, desktop_env, stop


def start_once(screen, build):
    with tempfile.TemporaryDirectory() as config:
        screen.drain()
        t0 = time.monotonic()
        proc = subprocess.Popen([f"{build}/vk83tool"], env=desktop_env(config), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            splash = screen.wait_map(lambda pid, w, h: pid == proc.pid and (w, h) == TOOL_SPLASH_SIZE, 20)
            main = screen.wait_map(lambda pid, w, h: pid == proc.pid and (w, h) == TOOL_MAIN_SIZE, 20)
        finally:
            stop(proc)
    if not splash or not main:
        raise RuntimeError("vk83tool did not map its splash and main window within 20 s")
    return {"splash_mapped_ms": (splash[0] - t0) * 1000, "main_mapped_ms": (main[0] - t0) * 1000}


def main():
    build = build_arg()
    screen = Screen()
    start_once(screen, build)
    print(json.dumps(start_once(screen, build), indent=1))


if __name__ == "__main__":
    main()
