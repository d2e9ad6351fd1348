#!/usr/bin/python3
"""Runs every benchmark several times, takes medians, prints the figures and
writes docs/performance.md. Called by ./bench inside a virtual X server
(xvfb-run); the desktop figures (start-up from outside, idle cost, resident
memory) need that display, the benchmark programs run offscreen.

Nothing here judges a figure: it only measures and reports.
"""
import argparse
import json
import datetime
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Wire floor of one CH1 read at 9600 baud, 8N1: 10 bits a byte.
BAUD = 9600
REQUEST_BYTES = 8  # station, 03, register, count, CRC
REPLY_BYTES = 7  # station, 03, byte count, one register, CRC
GAP_CHARS = 3.5  # the slave's silence before it answers
SIM_GAP_MS = 5  # vk83sim's frame gap at 9600 (SimPtyServer::frameGapMs): its reply delay

TOOL_MAIN_SIZE = (485, 588)
TOOL_SPLASH_SIZE = (801, 712)
CUTECOM_OPEN_BUTTON = (50, 43)  # "Open", top left of cutecom 0.51's window


def log(text):
    print(text, file=sys.stderr, flush=True)


def median(values):
    return statistics.median(values) if values else float("nan")


def fmt(value, digits=1):
    if value is None or value != value:
        return "n/a"
    return f"{value:.{digits}f}"


def plural(n, word):
    return f"{n} {word}" + ("" if n == 1 else "s")


def run_program(cmd, env=None, timeout=600):
    out = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
    text = "\n".join(line for line in out.stdout.splitlines() if "XDG_RUNTIME_DIR" not in line)
    if out.returncode != 0:
        raise RuntimeError(f"{os.path.basename(cmd[0])} exited with {out.returncode}:\n{text}")
    return text


def offscreen_env():
    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = "offscreen"
    return env


# ---------------------------------------------------------------- programs

def bench_window(bench, runs):
    first, last, load = [], [], []
    ports = None
    for i in range(runs):
        text = run_program([f"{bench}/bench_window"], offscreen_env())
        m = re.search(r"first thousand ([\d.]+) us/line, last thousand ([\d.]+) us/line", text)
        n = re.search(r"real serial layer\): ([\d.]+) ms, (\d+) port", text)
        if not m or not n:
            raise RuntimeError(f"bench_window printed something unexpected:\n{text}")
        first.append(float(m.group(1)))
        last.append(float(m.group(2)))
        load.append(float(n.group(1)))
        ports = int(n.group(2))
        log(f"  window run {i + 1}: {m.group(1)} / {m.group(2)} us a line, load {n.group(1)} ms")
    return {"first_us": median(first), "last_us": median(last), "load_ms": median(load), "load_all": load,
            "ports": ports, "runs": runs}


def bench_startup_inprocess(bench, runs):
    keys = ["main_to_qapplication", "main_to_splash_painted", "mainwindow_construct", "mainwindow_load",
            "mainwindow_show_paint", "mainwindow_total"]
    values = {k: [] for k in keys}
    platform_name = "?"
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    for i in range(runs):
        text = run_program([f"{bench}/bench_startup"], env)
        m = re.search(r'on the "(\w+)" platform', text)
        if m:
            platform_name = m.group(1)
        for k in keys:
            v = re.search(rf"^{k} ([\d.]+)$", text, re.M)
            if not v:
                raise RuntimeError(f"bench_startup printed no {k}:\n{text}")
            values[k].append(float(v.group(1)))
        log(f"  in-process start-up run {i + 1}: splash painted {values['main_to_splash_painted'][-1]:.1f} ms, "
            f"main window {values['mainwindow_total'][-1]:.1f} ms")
    result = {k: median(v) for k, v in values.items()}
    result["platform"] = platform_name
    result["runs"] = runs
    return result


def bench_latency(bench, runs):
    medians, p99s, counts = [], [], []
    for i in range(runs):
        text = run_program([f"{bench}/bench_latency"], offscreen_env(), timeout=900)
        m = re.search(r"median\s+([\d.]+) ms", text)
        p = re.search(r"99th percentile ([\d.]+) ms", text)
        c = re.search(r"reads measured\s+(\d+) of (\d+)", text)
        if not m or not p:
            raise RuntimeError(f"bench_latency printed something unexpected:\n{text}")
        medians.append(float(m.group(1)))
        p99s.append(float(p.group(1)))
        counts.append(int(c.group(1)) if c else 0)
        log(f"  latency run {i + 1}: median {m.group(1)} ms, 99th percentile {p.group(1)} ms")
    byte_ms = 10.0 / BAUD * 1000.0
    wire = {"request_ms": REQUEST_BYTES * byte_ms, "reply_ms": REPLY_BYTES * byte_ms, "gap_ms": GAP_CHARS * byte_ms}
    wire["total_ms"] = wire["request_ms"] + wire["reply_ms"] + wire["gap_ms"]
    return {"median_ms": median(medians), "p99_ms": median(p99s), "run_medians": medians, "run_p99s": p99s,
            "reads": sum(counts), "runs": runs, "wire": wire}


def bench_scan(bench, runs):
    scenarios = {}
    for i in range(runs):
        text = run_program([f"{bench}/bench_scan"], offscreen_env(), timeout=900)
        for line in text.splitlines():
            m = re.match(r"\s+(.+?)\s+attempts\s+(\d+)\s+answered (\d+)\s+schedule\s+([\d.]+) ms\s+measured median\s+([\d.]+) ms",
                         line)
            if not m:
                continue
            s = scenarios.setdefault(m.group(1), {"attempts": int(m.group(2)), "answered": int(m.group(3)),
                                                  "schedule_ms": float(m.group(4)), "measured": []})
            s["measured"].append(float(m.group(5)))
        log(f"  scan run {i + 1}: " + "; ".join(f"{k} {v['measured'][-1]:.0f} ms" for k, v in scenarios.items()))
    for s in scenarios.values():
        s["measured_ms"] = median(s["measured"])
        s["ratio"] = s["measured_ms"] / s["schedule_ms"] if s["schedule_ms"] else float("nan")
    return {"scenarios": scenarios, "runs": runs, "scans_per_run": 3}


def bench_ports(bench, runs):
    rebuild, rebuild_max, closed, closed_max, reopened, reopened_max, watch, idle = [], [], [], [], [], [], [], []
    for i in range(runs):
        text = run_program([f"{bench}/bench_ports"], offscreen_env(), timeout=300)
        r = re.search(r"16 candidate devices: median ([\d.]+) ms, max ([\d.]+) ms", text)
        c = re.search(r"panel closed: median ([\d.]+) ms, max ([\d.]+) ms", text)
        o = re.search(r"port reopened: median ([\d.]+) ms, max ([\d.]+) ms", text)
        u = re.search(r"lost device: ([\d.]+) % of a core \(port closed, nothing watched: ([\d.]+) %", text)
        if not (r and c and o and u):
            raise RuntimeError(f"bench_ports printed something unexpected:\n{text}")
        rebuild.append(float(r.group(1)))
        rebuild_max.append(float(r.group(2)))
        closed.append(float(c.group(1)))
        closed_max.append(float(c.group(2)))
        reopened.append(float(o.group(1)))
        reopened_max.append(float(o.group(2)))
        watch.append(float(u.group(1)))
        idle.append(float(u.group(2)))
        log(f"  ports run {i + 1}: rebuild {r.group(1)} ms, closed {c.group(1)} ms, reopened {o.group(1)} ms, "
            f"watch {u.group(1)} % of a core")
    return {"rebuild_ms": median(rebuild), "rebuild_max_ms": max(rebuild_max), "closed_ms": median(closed),
            "closed_max_ms": max(closed_max), "reopened_ms": median(reopened), "reopened_max_ms": max(reopened_max),
            "watch_cpu_pct": median(watch), "closed_cpu_pct": median(idle), "runs": runs}
def bench_cli(build, runs):
    """vk83ctl against mbpoll on the same simulated module in the same run:
    whole-process time of one CH1 read each, alternating; then vk83ctl reading
    every field against the wire time of its exchanges at 9600 baud. mbpoll
    refuses station 0, so the module answers at station 1 and both address it
    there."""
    with tempfile.TemporaryDirectory() as config:
        with open(os.path.join(config, "vk83tool.ini"), "w") as f:
            f.write("[Ports]\nOnlyListed=true\n")
        sim, dev = start_sim(build, 1, config)
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = config
        try:
            ctl_one = [f"{build}/vk83ctl", "-p", dev, "-b", "9600", "-a", "1", "read", "ch1"]
            # Register 0x0028 is reference 41 in mbpoll's 1-based numbering.
            mb_one = ["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-t", "4", "-r", "41", "-c", "1",
                      "-1", "-o", "0.5", dev]
            ctl_all = [f"{build}/vk83ctl", "-p", dev, "-b", "9600", "-a", "1", "read"]

            def timed(cmd):
                t0 = time.perf_counter()
                out = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
                ms = (time.perf_counter() - t0) * 1000
                if out.returncode != 0:
                    raise RuntimeError(f"{os.path.basename(cmd[0])} exited with {out.returncode}: {out.stderr.strip()}")
                return ms

            for cmd in (ctl_one, mb_one, ctl_all):  # warm the file cache
                timed(cmd)
            ctl, mb, full = [], [], []
            for i in range(runs):
                ctl.append(timed(ctl_one))
                mb.append(timed(mb_one))
                full.append(timed(ctl_all))
            # The frames of a full read, from vk83ctl's own frame log.
            verbose = subprocess.run(ctl_all[:1] + ["-v"] + ctl_all[1:], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, timeout=30).stderr
            requests = [line for line in verbose.splitlines() if line.startswith("[")]
            replies = [line for line in verbose.splitlines() if line.startswith("<")]
            req_bytes = sum(line.count("[") for line in requests)
            rep_bytes = sum(line.count("<") for line in replies)
        finally:
            stop(sim)
    byte_ms = 10.0 / BAUD * 1000.0
    exchanges = len(requests)
    wire_ms = (req_bytes + rep_bytes + GAP_CHARS * exchanges) * byte_ms
    gap_ms = exchanges * SIM_GAP_MS
    result = {"ctl_one_ms": median(ctl), "mbpoll_one_ms": median(mb), "ctl_all_ms": median(full), "runs": runs,
              "exchanges": exchanges, "request_bytes": req_bytes, "reply_bytes": rep_bytes, "wire_all_ms": wire_ms,
              "sim_gap_ms": gap_ms}
    result["one_ratio"] = result["ctl_one_ms"] / result["mbpoll_one_ms"]
    result["all_ratio"] = result["ctl_all_ms"] / wire_ms
    log(f"  vk83ctl read ch1 {result['ctl_one_ms']:.1f} ms, mbpoll {result['mbpoll_one_ms']:.1f} ms "
        f"(ratio {result['one_ratio']:.2f}); read of every field {result['ctl_all_ms']:.1f} ms in {exchanges} exchanges, "
        f"wire {wire_ms:.1f} ms (ratio {result['all_ratio']:.2f})")
    return result


# ---------------------------------------------------------------- desktop

class Screen:
    """The X server's map events, to see a window appear without polling."""

    def __init__(self):
        from Xlib import X, display
        self.X = X
        self.d = display.Display()
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self.pid_atom = self.d.intern_atom("_NET_WM_PID")

    def drain(self):
        while self.d.pending_events():
            self.d.next_event()

    def window_pid(self, window):
        try:
            prop = window.get_full_property(self.pid_atom, self.X.AnyPropertyType)
            return int(prop.value[0]) if prop else None
        except Exception:
            return None

    def wait_map(self, accept, timeout):
        """(monotonic time, window, width, height) of the first mapped window for
        which accept(pid, width, height) holds; None on timeout."""
        deadline = time.monotonic() + timeout
        while True:
            while self.d.pending_events():
                e = self.d.next_event()
                now = time.monotonic()
                if e.type != self.X.MapNotify:
                    continue
                try:
                    g = e.window.get_geometry()
                except Exception:
                    continue
                if accept(self.window_pid(e.window), g.width, g.height):
                    return now, e.window, g.width, g.height
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.d.fileno()], [], [], left)

    def move(self, window, x, y):
        window.configure(x=x, y=y)
        self.d.sync()


def stop(proc, timeout=5):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def desktop_env(config_dir):
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    env["XDG_CONFIG_HOME"] = config_dir
    return env


def startup_external(build, runs):
    """Process start (just before fork/exec) to the splash's map and to the
    main window's map, under the virtual X server."""
    screen = Screen()
    splash, main = [], []
    for i in range(runs + 1):  # the first run warms the file cache and is dropped
        with tempfile.TemporaryDirectory() as config:
            screen.drain()
            t0 = time.monotonic()
            proc = subprocess.Popen([f"{build}/vk83tool"], env=desktop_env(config), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                s = screen.wait_map(lambda pid, w, h: pid == proc.pid and (w, h) == TOOL_SPLASH_SIZE, 20)
                m = screen.wait_map(lambda pid, w, h: pid == proc.pid and (w, h) == TOOL_MAIN_SIZE, 20)
            finally:
                stop(proc)
            if not s or not m:
                raise RuntimeError("vk83tool did not map its splash and main window within 20 s")
            if i == 0:
                continue
            splash.append((s[0] - t0) * 1000)
            main.append((m[0] - t0) * 1000)
            log(f"  external start-up run {i}: splash mapped {splash[-1]:.1f} ms, main window mapped {main[-1]:.1f} ms")
    return {"splash_ms": median(splash), "main_ms": median(main), "splash_all": splash, "main_all": main, "runs": runs}


def button_centre(ui_path, name):
    """Centre of a widget of a Qt Designer form, in the form's own pixels."""
    root = ET.parse(ui_path).getroot().find("widget")

    def walk(widget, ox, oy):
        for child in widget.findall("widget"):
            rect = child.find("property[@name='geometry']/rect")
            x = ox + (int(rect.find("x").text) if rect is not None else 0)
            y = oy + (int(rect.find("y").text) if rect is not None else 0)
            if child.get("name") == name and rect is not None:
                return x + int(rect.find("width").text) // 2, y + int(rect.find("height").text) // 2
            found = walk(child, x, y)
            if found:
                return found
        return None

    return walk(root, 0, 0)


def task_sample(pid):
    """CPU time (ns, from schedstat) and context switches, summed over threads."""
    cpu = switches = threads = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu += int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            threads += 1
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return cpu, switches, threads


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def rss_parts_kb(pid):
    """Resident memory by kind of mapping: font files, Qt libraries, the
    OpenGL driver (Mesa and the LLVM it loads), the rest."""
    parts = {"fonts": 0, "qt": 0, "gl": 0}
    name = ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = fields[5] if len(fields) > 5 else ""
            elif fields and fields[0] == "Rss:":
                if name.startswith("/usr/share/fonts/"):
                    parts["fonts"] += int(fields[1])
                elif re.search(r"/libQt\d", name) or "/qt6/plugins/" in name or "/qt5/plugins/" in name:
                    parts["qt"] += int(fields[1])
                elif "/dri/" in name or re.search(r"/lib(LLVM|GLX_mesa|gallium|glapi)", name):
                    parts["gl"] += int(fields[1])
    return parts


def holds(pid, device):
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == device for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def measure_idle(pids, seconds):
    before = {name: task_sample(pid) for name, pid in pids.items()}
    time.sleep(seconds)
    out = {}
    for name, pid in pids.items():
        after = task_sample(pid)
        out[name] = {"cpu_ms_per_min": (after[0] - before[name][0]) / 1e6 * 60 / seconds,
                     "wakeups_per_s": (after[1] - before[name][1]) / seconds, "threads": after[2]}
    return out


def start_sim(build, com, config):
    sim = subprocess.Popen([f"{build}/vk83sim", "--com", str(com), "--no-drift"], env=desktop_env(config),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    path = sim.stdout.readline().strip()
    if not path.startswith("/dev/"):
        stop(sim)
        raise RuntimeError(f"vk83sim --com {com} printed no device path")
    return sim, path


def idle_and_memory(build, runs, open_seconds, closed_seconds):
    """vk83tool and cutecom side by side, each on its own simulated module,
    in the same run: resident memory once loaded, idle cost with the port
    closed and with it open."""
    screen = Screen()
    ui = os.path.join(ROOT, "src/app/frmMain.ui")
    open_button = button_centre(ui, "cmdOpenPort")
    if not open_button:
        raise RuntimeError("cmdOpenPort not found in frmMain.ui")
    samples = []
    for i in range(runs):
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
                # Side by side, so that each click lands on its own window;
                # then a second for the splash to close and the loads to settle.
                screen.move(ccw[1], 0, 0)
                screen.move(toolw[1], 700, 0)
                time.sleep(1.5)
                pids = {"vk83tool": tool.pid, "cutecom": cc.pid}
                rss_loaded = {name: rss_kb(pid) for name, pid in pids.items()}
                parts = {name: rss_parts_kb(pid) for name, pid in pids.items()}
                closed = measure_idle(pids, closed_seconds)

                for _ in range(3):
                    if not holds(tool.pid, dev1):
                        click(700 + open_button[0], open_button[1])
                    if not holds(cc.pid, dev2):
                        click(*CUTECOM_OPEN_BUTTON)
                    time.sleep(0.5)
                opened = {"vk83tool": holds(tool.pid, dev1), "cutecom": holds(cc.pid, dev2)}
                if not all(opened.values()):
                    raise RuntimeError(f"port open after clicking: {opened}")
                time.sleep(1.0)
                rss_open = {"vk83tool": rss_kb(tool.pid), "cutecom": rss_kb(cc.pid)}
                idle = measure_idle(pids, open_seconds)
                samples.append({"rss_loaded": rss_loaded, "rss_open": rss_open, "parts": parts, "closed": closed,
                                "open": idle})
                log(f"  idle run {i + 1}: port open, per minute vk83tool {idle['vk83tool']['cpu_ms_per_min']:.1f} ms CPU, "
                    f"{idle['vk83tool']['wakeups_per_s']:.1f} switches/s; cutecom {idle['cutecom']['cpu_ms_per_min']:.1f} ms, "
                    f"{idle['cutecom']['wakeups_per_s']:.1f}/s; RSS {rss_loaded['vk83tool']} / {rss_loaded['cutecom']} kB")
            finally:
                for p in reversed(procs):
                    stop(p)
    result = {"runs": runs, "open_seconds": open_seconds, "closed_seconds": closed_seconds, "button": open_button}
    for app in ("vk83tool", "cutecom"):
        result[app] = {
            "rss_loaded_kb": median([s["rss_loaded"][app] for s in samples]),
            "rss_open_kb": median([s["rss_open"][app] for s in samples]),
            "fonts_kb": median([s["parts"][app]["fonts"] for s in samples]),
            "qt_kb": median([s["parts"][app]["qt"] for s in samples]),
            "gl_kb": median([s["parts"][app]["gl"] for s in samples]),
            "open_cpu_ms_per_min": median([s["open"][app]["cpu_ms_per_min"] for s in samples]),
            "open_wakeups_per_s": median([s["open"][app]["wakeups_per_s"] for s in samples]),
            "closed_cpu_ms_per_min": median([s["closed"][app]["cpu_ms_per_min"] for s in samples]),
            "closed_wakeups_per_s": median([s["closed"][app]["wakeups_per_s"] for s in samples]),
            "threads": samples[-1]["open"][app]["threads"] if samples else 0,
        }
    return result


# ---------------------------------------------------------------- report

def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    mem_kb = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem_kb = int(line.split()[1])

    def version(pkg):
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        return out.stdout.strip() or "?"

    debian = open("/etc/debian_version").read().strip() if os.path.exists("/etc/debian_version") else "?"
    return {"nproc": os.cpu_count(), "cpu": model, "mem_gib": mem_kb / 1048576, "kernel": os.uname().release,
            "debian": debian, "qt": version("libqt6core6"), "cutecom": version("cutecom"),
            "load": " ".join(open("/proc/loadavg").read().split()[:3])}


def report(r, m, date):
    L = []
    add = L.append
    add("# Performance")
    add("")
    add("Written by `./bench`; every figure is measured on the machine below and is the median of several runs "
        "(the run counts are in the table). Nothing here is a pass mark: `./bench` reports, it does not judge.")
    add("")
    add(f"- Date: {date}")
    add(f"- Machine: {m['nproc']} CPUs, {m['cpu']}, {m['mem_gib']:.1f} GiB RAM, kernel {m['kernel']}, Debian {m['debian']}")
    add(f"- Qt {m['qt']} (vk83tool); cutecom {m['cutecom']} (Qt 5) as the peer")
    add(f"- Load average when the run began: {m['load']} (the machine is shared, so figures carry some noise)")
    add("")

    add("## Figures")
    add("")
    add("| Figure | vk83tool | cutecom | Reference | Runs |")
    add("| --- | ---: | ---: | --- | --- |")
    s = r.get("startup_ext")
    si = r.get("startup_in")
    if s:
        add(f"| Start-up: process start to splash mapped (Xvfb, from outside) | {fmt(s['splash_ms'])} ms | | | {s['runs']} |")
        add(f"| Start-up: process start to main window mapped (from outside) | {fmt(s['main_ms'])} ms | | "
            f"includes the splash's designed 1,500 ms | {s['runs']} |")
    if si:
        add(f"| Start-up: main() entry to splash painted (in-process, {si['platform']}) | "
            f"{fmt(si['main_to_splash_painted'])} ms | | exec and library loading excluded | {si['runs']} |")
        add(f"| Main window: construct + load + first paint (in-process) | {fmt(si['mainwindow_total'])} ms "
            f"({fmt(si['mainwindow_construct'])} + {fmt(si['mainwindow_load'])} + {fmt(si['mainwindow_show_paint'])}) | | | {si['runs']} |")
    w = r.get("window")
    if w:
        add(f"| Main window load with port listing (`Load()` alone, offscreen) | {fmt(w['load_ms'])} ms | | "
            f"{plural(w['ports'], 'port')} listed on this machine | {w['runs']} |")
    i = r.get("idle")
    if i:
        t, c = i["vk83tool"], i["cutecom"]
        add(f"| Idle, port open: CPU time per minute | {fmt(t['open_cpu_ms_per_min'])} ms | {fmt(c['open_cpu_ms_per_min'])} ms | "
            f"{i['open_seconds']} s measured, scaled to a minute | {i['runs']} |")
        add(f"| Idle, port open: wake-ups (context switches) per second | {fmt(t['open_wakeups_per_s'])} | "
            f"{fmt(c['open_wakeups_per_s'])} | poll timer 50 ms = 20/s | {i['runs']} |")
        add(f"| Idle, port closed: CPU time per minute | {fmt(t['closed_cpu_ms_per_min'])} ms | {fmt(c['closed_cpu_ms_per_min'])} ms | "
            f"{i['closed_seconds']} s measured, scaled | {i['runs']} |")
        add(f"| Idle, port closed: wake-ups per second | {fmt(t['closed_wakeups_per_s'])} | {fmt(c['closed_wakeups_per_s'])} | | {i['runs']} |")
        add(f"| Resident memory after load (VmRSS) | {t['rss_loaded_kb'] / 1024:.1f} MiB | {c['rss_loaded_kb'] / 1024:.1f} MiB | "
            f"port closed | {i['runs']} |")
        add(f"| of which Qt libraries and plugins | {t['qt_kb'] / 1024:.1f} MiB | {c['qt_kb'] / 1024:.1f} MiB | "
            f"from /proc/PID/smaps | {i['runs']} |")
        add(f"| of which font files | {t['fonts_kb'] / 1024:.1f} MiB | {c['fonts_kb'] / 1024:.1f} MiB | "
            f"from /proc/PID/smaps | {i['runs']} |")
        add(f"| of which the OpenGL driver (Mesa, LLVM) | {t['gl_kb'] / 1024:.1f} MiB | {c['gl_kb'] / 1024:.1f} MiB | "
            f"from /proc/PID/smaps | {i['runs']} |")
        add(f"| Resident memory with the port open | {t['rss_open_kb'] / 1024:.1f} MiB | {c['rss_open_kb'] / 1024:.1f} MiB | | {i['runs']} |")
    lat = r.get("latency")
    if lat:
        wire = lat["wire"]
        add(f"| Reply latency, last reply byte to CH1 shown: median | {fmt(lat['median_ms'])} ms | | designed 400-450 ms | "
            f"{lat['runs']} × 200 reads |")
        add(f"| Reply latency: 99th percentile | {fmt(lat['p99_ms'])} ms | | designed 400-450 ms | {lat['runs']} × 200 reads |")
        add(f"| Wire time of the same exchange at 9600 baud (physical floor) | {fmt(wire['total_ms'], 2)} ms | | "
            f"computed | |")
    if w:
        add(f"| `AppendMonitor` per line, first 1,000 lines in the pane | {fmt(w['first_us'], 2)} µs | | | {w['runs']} |")
        add(f"| `AppendMonitor` per line, lines 99,001-100,000 | {fmt(w['last_us'], 2)} µs | | "
            f"ratio {fmt(w['last_us'] / w['first_us'], 2)} | {w['runs']} |")
    sc = r.get("scan")
    if sc:
        for name, v in sc["scenarios"].items():
            add(f"| Auto-find scan, {name}: measured / schedule | {fmt(v['measured_ms'], 0)} ms / {fmt(v['schedule_ms'], 0)} ms "
                f"= **{fmt(v['ratio'], 3)}** | | {v['attempts']} attempts | {sc['runs']} × {sc['scans_per_run']} |")
    po = r.get("ports")
    if po:
        add(f"| Port list rebuilt with 16 candidate devices: median (max) | {fmt(po['rebuild_ms'])} ms "
            f"({fmt(po['rebuild_max_ms'])} ms) | | goal < 150 ms | {po['runs']} × 30 |")
        add(f"| Plug pulled to panel closed: median (max) | {fmt(po['closed_ms'], 0)} ms ({fmt(po['closed_max_ms'], 0)} ms) "
            f"| | goal < 1 s | {po['runs']} × 10 |")
        add(f"| Plug re-inserted to port reopened: median (max) | {fmt(po['reopened_ms'], 0)} ms "
            f"({fmt(po['reopened_max_ms'], 0)} ms) | | goal < 1.5 s | {po['runs']} × 10 |")
        add(f"| CPU while watching a lost device | {fmt(po['watch_cpu_pct'], 2)} % of a core | | goal < 1 %; "
            f"port closed and nothing watched: {fmt(po['closed_cpu_pct'], 2)} % | {po['runs']} × 10 s |")
    cl = r.get("cli")
    if cl:
        add(f"| vk83ctl `read ch1`, whole process / mbpoll reading the same register | {fmt(cl['ctl_one_ms'])} ms / "
            f"{fmt(cl['mbpoll_one_ms'])} ms = **{fmt(cl['one_ratio'], 2)}** | | goal ≤ 1.2; mbpoll in the peer's place | {cl['runs']} |")
        add(f"| vk83ctl `read` of every field / wire time of its {cl['exchanges']} exchanges at 9600 | "
            f"{fmt(cl['ctl_all_ms'])} ms / {fmt(cl['wire_all_ms'])} ms = **{fmt(cl['all_ratio'], 2)}** | | "
            f"goal ≤ 2 plus the module's reply delay ({cl['exchanges']} × {SIM_GAP_MS} ms) | {cl['runs']} |")
    add("")
    add("Where a figure is missing, `./bench` could not take it on this run; its output says why.")
    add("")

    add("## What bounds each figure")
    add("")
    if s or si or w:
        add("**Start-up.** Two different measurements. *From outside*: `./bench` selects map events on the "
            "root window of a fresh Xvfb, takes the clock just before it starts `build/vk83tool`, and notes when the "
            "801×712 splash and then the 485×588 main window are mapped; this includes exec, dynamic loading of "
            "the Qt libraries, the platform plugin's connection to the X server and font set-up, but not the first "
            "paint, which follows the map. *In-process* (`bench_startup`, under the same kind of Xvfb): from the "
            "first line of `main()` to the end of the event round in which the splash painted (so exec and library "
            "loading are left out, the first paint is in), and then the main window made at once (constructed, "
            "loaded, painted) instead of at the splash's 15th tick. The main window is shown at the splash's 15th "
            "tick of 100 ms by design, so 1.5 s of the outside figure is that wait and not work. What is left is "
            "QApplication and platform start-up, the splash picture, and for the main window the form's "
            "construction (`setupUi`, fonts set on every control), the port listing and the first paint of some "
            "seventy controls with CJK text. A cold file cache, more serial devices or a slow USB adapter move it up; "
            "the splash's tick count moves the main window's time directly.")
        add("")
    if w:
        add(f"**Main window load.** `Load()` timed alone over the real serial layer ({plural(w['ports'], 'port')} listed here). It is "
            "bounded by the port listing: every device of the machine (or every `Ports/COMn` entry) is opened and "
            "closed once. Each extra device adds one open/close; a USB adapter that is slow to open adds its own "
            "open time.")
        add("")
    if i:
        t = i["vk83tool"]
        add("**Idle cost and wake-ups.** Both programs run under the same Xvfb in the same run, each with its "
            "own simulated module (`vk83sim` on a pseudo-terminal) at 9600 baud. The tool's port is opened by a "
            f"click (xdotool) on \"打开\" at ({i['button'][0]}, {i['button'][1]}) in the window, a position computed "
            "from `frmMain.ui`; cutecom's by a click on its Open button, with its settings file naming the device "
            "(its auto-reconnect is turned off because Qt's port enumeration never lists a pseudo-terminal, so "
            "cutecom would close it at once). Both opens are checked by finding the device among the process's "
            "open files. CPU time is the sum over all threads of `/proc/PID/task/*/schedstat` (nanoseconds); "
            "wake-ups are the voluntary plus involuntary context switches of all threads "
            "(`/proc/PID/task/*/status`). The port-open figures are taken over "
            f"{i['open_seconds']} s and the port-closed ones over {i['closed_seconds']} s, both scaled to a minute "
            "(CPU) or a second (wake-ups). With the port open the tool's floor is its design: the serial port object "
            "polls the line every 50 ms whether or not anything arrives, 20 wake-ups a second, each a non-blocking "
            "read and a timer re-arm; cutecom waits on the descriptor and wakes only when bytes arrive, so it shows "
            "next to nothing. With the port closed the poll timer is off; what the tool still spends then is its "
            "focused monitor pane's text caret blinking every 500 ms (seen with strace: a timer, a drawing request "
            "and a round trip to the X server each time, waking both the main and Qt's X event thread). The tool "
            "activates its main window when it shows it, so on this screen it holds the keyboard focus and cutecom "
            "does not; an unfocused window does not blink a caret. Waiting on the descriptor (QSerialPort's "
            "readyRead) instead of polling, or a longer poll interval, would move the port-open figure.")
        add("")
        t, c = i["vk83tool"], i["cutecom"]
        add("**Resident memory.** VmRSS from `/proc/PID/status` once the main window is up and has settled, "
            "before and after opening the port, with the share of Qt's libraries and plugins and of font files "
            "summed from `/proc/PID/smaps`. Resident pages of shared libraries and fonts count in full for each "
            "process here, though the system shares them between processes. For the tool the Qt libraries "
            f"({t['qt_kb'] / 1024:.1f} MiB) and the CJK font files that its Chinese captions need "
            f"({t['fonts_kb'] / 1024:.1f} MiB) are most of it; the rest is heap, the X backing store of the window "
            "and other libraries. cutecom (Qt 5) loads the OpenGL driver at start, Mesa's software renderer with the "
            f"LLVM library behind it ({c['gl_kb'] / 1024:.1f} MiB resident here), which the tool never loads; that "
            "is most of the difference between the two. "
            "Opening the port adds next to nothing. Fewer font faces touched at start, or a smaller window, would "
            "move it; the monitor pane's text grows it as a session gets long.")
        add("")
    if lat:
        wire = lat["wire"]
        add("**Reply latency.** `bench_latency`: the main window offscreen with the real Qt serial layer, its "
            "port open on `vk83sim --timestamps`, 200 CH1 reads (\"读取\") a run; measured from the moment the "
            "module wrote the last byte of its reply to CH1's text changing. The design puts it at 400-450 ms: "
            "the frame ends after 100 ms without new bytes, seen by a 50 ms poll, then the 300 ms settle timer "
            "runs before the reply is decoded. The frame-end test is \"more than 100 ms since the last byte\" "
            "on the 50 ms poll grid, so the frame is usually declared on the third poll after the bytes were "
            "first seen (150 ms, not 100), and the bytes themselves are seen up to one poll after they arrive: "
            "that is why the measured figures sit above the designed band. The benchmark clicks \"读取\" as soon as the "
            "previous value shows, which happens in step with the poll timer, so every reply lands just after a "
            "poll and waits nearly a whole poll period to be seen: the benchmark's median is close to the worst "
            "phase, and a click at a random moment would land some 20 ms lower on average. The physical floor of the whole "
            f"exchange at 9600 baud (10 bits a byte) is {wire['request_ms']:.2f} ms for the 8-byte request, "
            f"{wire['gap_ms']:.2f} ms for the slave's 3.5-character gap and {wire['reply_ms']:.2f} ms for the "
            f"7-byte reply, {wire['total_ms']:.2f} ms in all (the simulated module sends without line delay, so "
            f"the measured figure holds none of it), against {fmt(lat['median_ms'])} ms measured after the last "
            "byte alone: the latency is set by the timers, not by the line. Shorter frame-gap or "
            "settle times, or a frame-end test on the expected reply length, would move it.")
        add("")
    if w:
        add("**`AppendMonitor` per line.** `bench_window`: 100,000 monitor lines appended in blocks of 1,000 to "
            "the window offscreen; the figures are the mean cost of the first block (pane holding up to 1,000 "
            "lines) and of the last (99,001-100,000). Each line is inserted at the end of the document with a "
            "text cursor and the view scrolled to it, so a hundred times more lines in the pane cost only the "
            "ratio shown per line, not a hundred times more; each line is bounded by QPlainTextEdit's layout of "
            "the new block and the scroll to it. Rewriting the whole text per line would make the cost grow with "
            "the pane; appending a batch of lines at once, or capping the pane's length, would lower it.")
        add("")
    if sc:
        add("**Auto-find scan.** `bench_scan`: the full scan from the auto-find button to the button enabled "
            "again, through the real stack and timers, in three cases (no port; a pseudo-terminal with nothing "
            "on it; the simulated module answering at 19200 only), against the schedule that the scanner's own "
            "waits add up to (300 ms start, each attempt's probe wait, 10 ms between attempts, 300 ms settle "
            "for an answer). The ratio above 1 is timer overshoot on each of the attempts and, for the answered "
            "case, the serial port object's frame-end delay that the schedule leaves out. Fewer rates or ports "
            "tried, or shorter probe waits, move the schedule; the ratio moves only with timer precision.")
        add("")
    if po:
        add("**Ports that come and go.** `bench_ports`: the main window offscreen on the real serial layer with "
            "pseudo-terminals. *Rebuild*: 16 pseudo-terminals listed as `Ports/COM1`-`COM16`, the list built again "
            "30 times as when it opens; each build refreshes the numbering and opens and closes every candidate "
            "once, so it grows with the number of devices and with a slow adapter's open time. *Pulled*: COM1 is a "
            "symlink to a pseudo-terminal; the link is removed and the master side closed, and the clock runs "
            "until \"打开\" is enabled again. The serial layer sees the hang-up at once (EIO on the read "
            "notifier); the rest is the 50 ms poll of the serial port object, which closes the port. "
            "*Re-inserted*: a new pseudo-terminal and the link pointed at it, until \"关闭\" is enabled: the watch "
            "checks the path every 250 ms, so this is up to one check period plus one open. *CPU*: 10 s with the "
            "device gone and the watch running, against 10 s after \"关闭\" with nothing watched (both include "
            "the serial port object's poll timer, which keeps running after a close, and Qt's own timers); the "
            "watch's four stat calls a second do not show above that noise. A shorter check period would lower the "
            "re-insert time and raise the cost of watching.")
        add("")
    if cl:
        add("**vk83ctl.** Both programs run in the same run against one `vk83sim` on a pseudo-terminal, at "
            "station 1 because mbpoll refuses station 0, alternating one run of each; the time is the whole "
            "process from start to exit (`time.perf_counter` around the child), so exec, dynamic loading "
            "(Qt Core, Qt SerialPort and libmodbus for vk83ctl; libmodbus alone for mbpoll), opening the port "
            "and the exchange are in it. The wire time of a full read is computed from the frames vk83ctl "
            f"itself logs with `-v` ({cl['request_bytes']} request and {cl['reply_bytes']} reply bytes in "
            f"{cl['exchanges']} exchanges, 10 bits a byte at 9600 baud, plus the slave's 3.5-character gap before each "
            "reply); a pseudo-terminal moves bytes without line delay, so the measured figure holds no wire time "
            "at all and sits below it. What it holds is process start, the port open, vk83sim's own frame-gap "
            f"wait of {SIM_GAP_MS} ms before each answer and the round trips through the pseudo-terminal. Reading "
            "fields that lie next to each other in one request (the window's pairs: CH1 and CH2, the two "
            "offsets) saves exchanges; more such pairs, if the module serves them, would save more.")
        add("")
    return "\n".join(L) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build")
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "performance.md"))
    ap.add_argument("--quick", action="store_true", help="one run of each, shorter idle windows, no document written")
    ap.add_argument("--from-json", help="write the document again from a saved run's results, measuring nothing")
    ap.add_argument("--only", help="comma-separated steps to run (window, startup_in, startup_ext, idle, scan, "
                                   "latency, cli); prints the figures, leaves the document alone")
    args = ap.parse_args()
    if args.from_json:
        with open(args.from_json) as f:
            saved = json.load(f)
        text = report(saved["results"], saved["machine"], saved["date"])
        print(text)
        with open(args.out, "w") as f:
            f.write(text)
        return 0
    if not args.build:
        ap.error("--build is needed to measure")
    build = os.path.abspath(args.build)
    bench = os.path.join(build, "bench")
    q = args.quick
    m = machine()
    results = {}
    steps = [
        ("window", "AppendMonitor and window load (bench_window)", lambda: bench_window(bench, 1 if q else 5)),
        ("startup_in", "start-up in-process (bench_startup)", lambda: bench_startup_inprocess(bench, 1 if q else 5)),
        ("startup_ext", "start-up from outside (Xvfb map events)", lambda: startup_external(build, 1 if q else 5)),
        ("idle", "idle cost and memory against cutecom", lambda: idle_and_memory(build, 1 if q else 3,
                                                                                  10 if q else 30, 5 if q else 10)),
        ("scan", "auto-find scan (bench_scan)", lambda: bench_scan(bench, 1)),
        ("latency", "reply latency (bench_latency)", lambda: bench_latency(bench, 1 if q else 3)),
        ("ports", "ports that come and go (bench_ports)", lambda: bench_ports(bench, 1 if q else 3)),
        ("cli", "vk83ctl against mbpoll and the wire", lambda: bench_cli(build, 3 if q else 30)),
    ]
    if args.only:
        keep = args.only.split(",")
        steps = [step for step in steps if step[0] in keep]
    failed = []
    for key, title, fn in steps:
        log(f"== {title}")
        started = time.monotonic()
        try:
            results[key] = fn()
        except Exception as e:  # report and go on: one missing figure should not lose the rest
            failed.append(key)
            log(f"  could not measure: {e}")
        log(f"  ({time.monotonic() - started:.0f} s)")
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    # A partial run keeps its results apart from the full run's.
    name = "bench-results-only.json" if args.only else "bench-results.json"
    with open(os.path.join(build, name), "w") as f:
        json.dump({"date": date, "machine": m, "results": results}, f, indent=1)
    text = report(results, m, date)
    print(text)
    if q or args.only:
        log("--quick or --only: docs/performance.md left as it was")
    else:
        with open(args.out, "w") as f:
            f.write(text)
        log(f"written to {os.path.relpath(args.out, ROOT)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
