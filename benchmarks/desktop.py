"""What the benchmark programs that watch whole processes share: the X
server's map events, the simulated module, the tool's button positions and
per-process counters from /proc. Not a benchmark itself."""
import os
import select
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The sizes the tool's splash and main window are mapped at.
TOOL_MAIN_SIZE = (485, 588)
TOOL_SPLASH_SIZE = (801, 712)


def log(text):
    print(text, file=sys.stderr, flush=True)


def build_arg():
    """The build folder from --build, the one argument every such program takes."""
    args = sys.argv[1:]
    if "--build" in args:
        return os.path.abspath(args[args.index("--build") + 1])
    return os.path.join(ROOT, "build")


class Screen:
    """The X server's map events, to see a window appear without polling."""

    def __init__(self):
        from Xlib import X, display
        self.X = X
        self.d = display.Display()
        self.d.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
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
        """(monotonic time, window) of the first mapped window for which
        accept(pid, width, height) holds; None on timeout."""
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
                    return now, e.window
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


def start_sim(build, com, config, extra=(), stderr=subprocess.DEVNULL):
    """vk83sim on a pseudo-terminal listed as COMn in config's settings: the
    process and its device path."""
    sim = subprocess.Popen([f"{build}/vk83sim", "--com", str(com), "--no-drift", *extra], env=desktop_env(config),
                           stdout=subprocess.PIPE, stderr=stderr, text=True)
    path = sim.stdout.readline().strip()
    if not path.startswith("/dev/"):
        stop(sim)
        raise RuntimeError(f"vk83sim --com {com} printed no device path")
    return sim, path


def button_centre(name):
    """Centre of a widget of the main window's form, in the form's own pixels."""
    root = ET.parse(os.path.join(ROOT, "src/app/frmMain.ui")).getroot().find("widget")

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

    found = walk(root, 0, 0)
    if not found:
        raise RuntimeError(f"{name} not found in frmMain.ui")
    return found


def task_counts(pid):
    """CPU time (ns, from schedstat) and context switches of each thread, by thread id."""
    counts = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0])
            switches = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            counts[tid] = (cpu, switches)
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return counts


def task_delta(before, after):
    """CPU ns and context switches between two task_counts, summed over the
    threads alive at the end: a thread that ended meanwhile (a pool worker
    retiring after its idle time) takes its counts with it, and must not
    make the sum go backwards."""
    cpu = sum(a[0] - before.get(tid, (0, 0))[0] for tid, a in after.items())
    switches = sum(a[1] - before.get(tid, (0, 0))[1] for tid, a in after.items())
    return cpu, switches, len(after)


def holds(pid, device):
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == device for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
