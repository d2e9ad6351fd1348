#!/usr/bin/env python3
"""vk83ctl-watch@.service under a real service manager, in a Debian 12 guest.

   service_vm.py IMAGE-DIR DEB VK83SIM SCRATCH

Boots the image with qemu (software emulation, no network card), drives the
guest through a root console on a unix socket (each command's output and
exit status read back), installs the package, and wires two simulated
modules on this machine into it: one on the guest's second serial port, one
behind an emulated USB serial adapter plugged in and out on qemu's monitor.
Each check prints a line; the first that fails ends the run with status 1.
"""
import base64
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from datetime import datetime

IMAGE, DEB, SIM, SCRATCH = sys.argv[1:5]
READER = "-h 127.0.0.1 -u reader -P 'reader pass'"
START = time.monotonic()


def say(text):
    print(f"[{time.monotonic() - START:6.1f} s] {text}", flush=True)


class Failed(Exception):
    pass


class Socket:
    """A unix socket qemu serves: the guest's console or the monitor."""

    def __init__(self, path, log):
        deadline = time.monotonic() + 30
        while True:
            try:
                self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.s.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.buf = b""
        self.log = log

    def send(self, text):
        self.s.sendall(text.encode())

    def expect(self, pattern, timeout):
        """Reads until pattern matches; returns the match and drops what it read."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.buf)
            if m:
                self.buf = self.buf[m.end():]
                return m
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failed(f"no {pattern!r} within {timeout} s; last read: {self.buf[-600:]!r}")
            self.s.settimeout(left)
            try:
                data = self.s.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise Failed("qemu closed the socket")
            self.log.write(data)
            self.log.flush()
            self.buf += data


class Guest:
    def __init__(self, console, monitor):
        self.con = console
        self.mon = monitor
        self.n = 0

    def login(self, timeout=300):
        """Waits for the autologin's shell and makes it a quiet one."""
        self.con.expect(rb"root@vk83-gateway:[^\r\n]*# ", timeout)
        # No echo, no colours, no kernel messages between the markers.
        self.con.send("stty -echo; PS1=; PS2=; export TERM=dumb PAGER=cat SYSTEMD_PAGER= SYSTEMD_COLORS=0; dmesg -n 1\n")
        self.run("true")

    def run(self, command, timeout=60):
        """Runs a command in the guest's shell: (exit status, output)."""
        self.n += 1
        n = self.n
        # The quotes split the markers in the command's own echo, should the
        # terminal echo it.
        self.con.send(f"echo @@S\"{n}\"@@; {command}\necho @@E\"{n}\"=$?@@\n")
        self.con.expect(rf"@@S{n}@@\r?\n".encode(), timeout)
        m = self.con.expect(rf"([\s\S]*?)@@E{n}=(\d+)@@".encode(), timeout)
        return int(m.group(2)), m.group(1).decode(errors="replace").replace("\r", "").strip()

    def ok(self, command, timeout=60):
        rc, out = self.run(command, timeout)
        if rc != 0:
            raise Failed(f"guest: {command}: status {rc}: {out[-1500:]}")
        return out

    def wait(self, condition, timeout, what):
        """Until a shell condition holds in the guest, polled each second."""
        # Sent encoded, so that the condition's quotes stay its own.
        script = base64.b64encode(f"until {condition}; do sleep 1; done\n".encode()).decode()
        rc, out = self.run(f"echo {script} | base64 -d >/tmp/wait.sh; timeout {timeout} sh /tmp/wait.sh", timeout + 30)
        if rc != 0:
            raise Failed(f"{what}: not within {timeout} s ({condition})")

    def monitor(self, command):
        self.mon.send(command + "\n")
        m = self.mon.expect(rb"([\s\S]*?)\(qemu\) ", 30)
        text = m.group(1).decode(errors="replace")
        if "Error" in text or "error" in text:
            raise Failed(f"qemu monitor: {command}: {text}")


checks = []


def check(name, condition, detail=""):
    if not condition:
        raise Failed(f"{name}: {detail}")
    checks.append(name)
    say(f"ok  {name}" + (f": {detail}" if detail else ""))


def start_sim(station, com):
    env = dict(os.environ, HOME=SCRATCH, XDG_CONFIG_HOME=os.path.join(SCRATCH, "config"))
    p = subprocess.Popen([SIM, "--station", str(station), "--com", str(com)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    pty = p.stdout.readline().decode().strip()
    if not pty.startswith("/dev/"):
        raise Failed(f"vk83sim gave no device: {pty!r}")
    return p, pty


def count(guest, pattern):
    return int(guest.ok(f"grep -c -- '{pattern}' /root/all.log || true"))


def after(guest, first, then):
    """Whether a line matching then follows the last line matching first in the reader's log."""
    rc, _ = guest.run(f"awk '/{first}/ {{ l = NR; ok = 0 }} /{then}/ && l && NR > l {{ ok = 1 }} "
                      f"END {{ exit !ok }}' /root/all.log")
    return rc == 0


def sample_times(guest, module):
    out = guest.ok(f"grep '^vk83/{module}/state ' /root/all.log | sed 's/.*\"time\":\"\\([^\"]*\\)\".*/\\1/'")
    return [datetime.fromisoformat(t) for t in out.split()]


def main():
    data = os.path.join(SCRATCH, "data")
    os.makedirs(data)
    shutil.copy(DEB, os.path.join(data, "vk83ctl.deb"))
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest-setup.sh"), data)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-d", data, os.path.join(SCRATCH, "data.img"), "64M"], check=True,
                   stdout=subprocess.DEVNULL)
    disk = os.path.join(SCRATCH, "disk.img")
    subprocess.run(["cp", "--sparse=always", os.path.join(IMAGE, "disk.img"), disk], check=True)

    line, line_pty = start_sim(1, 1)
    usb, usb_pty = start_sim(2, 2)
    con_path, mon_path = os.path.join(SCRATCH, "console.sock"), os.path.join(SCRATCH, "monitor.sock")
    qemu = subprocess.Popen([
        "qemu-system-x86_64", "-accel", "tcg", "-smp", "2", "-m", "1024", "-nodefaults", "-no-user-config",
        "-display", "none", "-nic", "none",
        "-kernel", os.path.join(IMAGE, "vmlinuz"), "-initrd", os.path.join(IMAGE, "initrd.img"),
        "-append", "root=/dev/vda rw console=ttyS0,115200 quiet loglevel=1 systemd.show_status=0",
        "-drive", f"file={disk},format=raw,if=virtio",
        "-drive", f"file={os.path.join(SCRATCH, 'data.img')},format=raw,if=virtio,readonly=on",
        "-chardev", f"socket,id=con,path={con_path},server=on,wait=off", "-serial", "chardev:con",
        # The guest's ttyS1: the first module's pseudo-terminal on this machine.
        "-chardev", f"serial,id=line,path={line_pty}", "-device", "isa-serial,chardev=line",
        # The second module behind a USB serial adapter, plugged in later.
        "-chardev", f"serial,id=usb,path={usb_pty}", "-device", "qemu-xhci,id=xhci",
        "-monitor", f"unix:{mon_path},server=on,wait=off",
    ], stdin=subprocess.DEVNULL, stdout=open(os.path.join(SCRATCH, "qemu.log"), "wb"), stderr=subprocess.STDOUT)
    log = open(os.path.join(SCRATCH, "console.log"), "wb")
    guest = None
    try:
        guest = Guest(Socket(con_path, log), Socket(mon_path, log))
        guest.mon.expect(rb"\(qemu\) ", 30)
        guest.login()
        say("booted")
        run_checks(guest, line, usb)
    except Failed as e:
        say(f"FAIL {e}")
        try:
            # What the guest knows of it.
            print(guest.run("journalctl -b -u 'vk83ctl-watch@*' -o short-monotonic --no-hostname | tail -40; "
                            "ls -l /dev/serial/by-id/; tail -8 /root/all.log", 30)[1])
        except Exception:
            pass
        say(f"console transcript: {os.path.join(SCRATCH, 'console.log')}")
        return 1
    finally:
        qemu.kill()
        qemu.wait()
        for p in (line, usb):
            os.killpg(p.pid, signal.SIGCONT)
            p.terminate()
            p.wait()
    say(f"all {len(checks)} checks passed")
    return 0


def run_checks(g, line, usb):
    g.ok("mkdir -p /mnt/t && mount -o ro /dev/vdb /mnt/t && sh /mnt/t/guest-setup.sh >/root/setup.log 2>&1 "
         "|| { tail -30 /root/setup.log; false; }", 180)
    check("the package installs under systemd", g.run("id -nG vk83ctl")[1] == "vk83ctl dialout",
          "user vk83ctl in groups " + g.run("id -nG vk83ctl")[1])
    # The reader keeps its session (QoS 1) across broker restarts.
    g.ok(f"setsid sh -c \"exec mosquitto_sub {READER} -i reader -c -q 1 -v -t 'vk83/#' >/root/all.log 2>&1\" "
         "</dev/null >/dev/null 2>&1 &")

    unit = "vk83ctl-watch@ttyS1"
    g.ok(f"systemctl start {unit}")
    g.wait("[ $(grep -c \"^vk83/kiln/state \" /root/all.log) -ge 3 ]", 60, "samples of the first module")
    pid = g.ok(f"systemctl show -p MainPID --value {unit}")
    check("the unit's user", g.ok(f"ps -o user= -p {pid}") == "vk83ctl", f"process {pid}")
    check("samples on the guest's broker, through the service manager's credential",
          count(g, "^vk83/kiln/state ") >= 3, f"{count(g, '^vk83/kiln/state ')} on vk83/kiln/state, login from "
          "LoadCredential")
    cred = f"/run/credentials/{unit}.service/mqtt"
    rc, _ = g.run(f"setpriv --reuid=65534 --regid=65534 --clear-groups cat {cred}")
    check("the credential is the service's alone", rc != 0 and g.ok(f"stat -c '%U %a' {cred}") == "vk83ctl 400",
          g.ok(f"stat -c '%U %a' {cred}"))
    journal = g.ok(f"journalctl -b -u {unit} -o cat")
    check("the journal names the options read", "options from /etc/vk83tool/watch.conf (" in journal,
          next((l for l in journal.splitlines() if "options from" in l), ""))
    check("TZ in the unit", "TZ=:/etc/localtime" in g.ok(f"tr '\\0' '\\n' </proc/{pid}/environ"))
    security = g.ok(f"systemd-analyze security {unit}.service | grep 'Overall exposure level'")
    level = float(re.search(r"level for \S+: ([0-9.]+)", security).group(1))
    check("systemd-analyze security inside", level <= 3.9, security.split("→")[-1].strip())

    # kill -9: the broker publishes the will, the service manager restarts it.
    offline = count(g, "^vk83/kiln/status offline")
    g.ok(f"kill -9 {pid}")
    g.wait(f"[ $(grep -c '^vk83/kiln/status offline' /root/all.log) -gt {offline} ]", 20, "the will after kill -9")
    g.wait(f"[ \"$(systemctl show -p NRestarts --value {unit})\" -ge 1 ] && "
           f"[ \"$(systemctl is-active {unit})\" = active ]", 40, "a restart after kill -9")
    g.wait("awk '/^vk83\\/kiln\\/status offline/ { l = NR } /^vk83\\/kiln\\/status online/ && l && NR > l { ok = 1 } "
           "END { exit !ok }' /root/all.log", 30, "online again after the restart")
    check("kill -9 gives the will and a restart", True,
          f"NRestarts={g.ok(f'systemctl show -p NRestarts --value {unit}')}, new process "
          f"{g.ok(f'systemctl show -p MainPID --value {unit}')}")

    # The broker away for a while: every sample taken meanwhile arrives.
    before = count(g, "^vk83/kiln/state ")
    g.wait(f"[ $(grep -c \"^vk83/kiln/state \" /root/all.log) -ge {before + 3} ]", 30, "samples after the restart")
    g.ok("systemctl stop mosquitto")
    stopped = datetime.fromisoformat(g.ok("date --iso-8601=seconds"))
    g.ok("sleep 8; systemctl start mosquitto")
    started = datetime.fromisoformat(g.ok("date --iso-8601=seconds"))
    g.ok("sleep 8")
    # A sample may come twice after a broker restart (QoS 1), never not at all.
    times = sorted(set(sample_times(g, "kiln")))
    window = [t for t in times if (stopped - t).total_seconds() < 5 and (t - started).total_seconds() < 5]
    gaps = [(a.time(), b.time()) for a, b in zip(window, window[1:]) if (b - a).total_seconds() > 1.6]
    check("broker down and back with nothing lost", len(window) > 2 and not gaps
          and (stopped - window[0]).total_seconds() >= 2 and (window[-1] - started).total_seconds() >= 3,
          f"{len(window)} samples, one a second, from {window[0].time() if window else '-'} to "
          f"{window[-1].time() if window else '-'} across a broker stop at {stopped.time()} and start at "
          f"{started.time()}" + (f"; gaps {gaps}" if gaps else ""))

    # The module silent (its simulator stopped): lost, and back.
    os.killpg(line.pid, signal.SIGSTOP)
    g.wait("grep -q '^vk83/kiln/status lost' /root/all.log", 60, "the silent module lost")
    os.killpg(line.pid, signal.SIGCONT)
    g.wait("awk '/^vk83\\/kiln\\/status lost/ { l = NR } /^vk83\\/kiln\\/status online/ && l && NR > l { ok = 1 } "
           "END { exit !ok }' /root/all.log", 90, "the module back")
    check("a silent module lost and back", True)

    # The USB adapter: a by-id instance with its own options file.
    g.monitor("device_add usb-serial,chardev=usb,id=adapter,bus=xhci.0,port=1,serial=VK83A10K")
    g.wait("ls /dev/serial/by-id/* >/dev/null 2>&1", 60, "the adapter's by-id name")
    byid = g.ok("ls /dev/serial/by-id/ | head -1")
    # The instance as the README makes it; exported, as the waits run in
    # shells of their own.
    g.ok(f"export inst=$(systemd-escape serial/by-id/{byid}); "
         "export own=\"/etc/vk83tool/watch@$inst.conf\"; echo \"$own\"")
    g.ok("printf '%s\\n' '# this adapter: the module at station 2, named dryer' "
         "'VK83_OPTIONS=--interval 1 -a 2 --name dryer --mqtt-client-id gw-usb' >\"$own\"")
    g.ok("systemctl start \"vk83ctl-watch@$inst\"")
    g.wait("grep -q '^vk83/dryer/state ' /root/all.log", 60, "samples of the by-id instance")
    own = g.ok("echo \"$own\"")
    journal = g.ok("journalctl -b -u \"vk83ctl-watch@$inst\" -o cat")
    check("the by-id instance's own options", f"options from /etc/vk83tool/watch.conf and {own}" in journal
          and count(g, "^vk83/dryer/state ") >= 1, f"{own}: station 2 as dryer")

    g.monitor("device_del adapter")
    g.wait("grep -q '^vk83/dryer/status lost' /root/all.log", 60, "the unplugged adapter's module lost")
    g.ok("sleep 3")
    g.monitor("device_add usb-serial,chardev=usb,id=adapter,bus=xhci.0,port=1,serial=VK83A10K")
    g.wait("awk '/^vk83\\/dryer\\/status lost/ { l = NR } /^vk83\\/dryer\\/state / && !/\"lost\"/ && l && NR > l "
           "{ ok = 1 } END { exit !ok }' /root/all.log", 90, "samples again after the re-plug")
    check("the adapter unplugged and back", True,
          "restarts " + g.ok("systemctl show -p NRestarts --value \"vk83ctl-watch@$inst\""))

    # A device outside the unit's rules (a drop-in narrows them to ttyS):
    # said as such, with the rule to add; back once the drop-in is gone.
    dropin = "/etc/systemd/system/vk83ctl-watch@$inst.service.d"
    g.ok(f"mkdir -p \"{dropin}\" && printf '[Service]\\nDeviceAllow=\\nDeviceAllow=char-ttyS rw\\n' "
         f">\"{dropin}/narrow.conf\" && systemctl daemon-reload && systemctl restart \"vk83ctl-watch@$inst\"")
    g.wait("journalctl -b -u \"vk83ctl-watch@$inst\" -o cat | grep -q 'device rules'", 30, "the blocked device")
    said = g.ok("journalctl -b -u \"vk83ctl-watch@$inst\" -o cat | grep 'device rules' | head -1")
    g.ok(f"rm -r \"{dropin}\" && systemctl daemon-reload && systemctl restart \"vk83ctl-watch@$inst\"")
    lines = int(g.ok("wc -l </root/all.log"))
    g.wait(f"tail -n +{lines} /root/all.log | grep '^vk83/dryer/state ' | grep -qv '\"lost\"'", 60,
           "samples once the device rules allow it again")
    check("a blocked device said as such", f"the service's device rules do not allow /dev/serial/by-id/{byid}: add "
          f"DeviceAllow=/dev/serial/by-id/{byid} rw to its unit (systemctl edit vk83ctl-watch@" in said
          and "busy" not in said, said)

    # A reboot: both instances enabled come back by themselves.
    g.ok(f"systemctl enable {unit} \"vk83ctl-watch@$inst\" 2>/dev/null")
    g.con.send("systemctl reboot\n")
    g.login()
    for module, name in (("kiln", unit), ("dryer", "the by-id instance")):
        rc, _ = g.run(f"mosquitto_sub {READER} -R -C 1 -W 60 -t vk83/{module}/state", 90)
        check(f"after a reboot: {name} publishes", rc == 0)

    # A port that root's own watch holds: busy, its holder named from the
    # lock, as the unit sees no other user's processes.
    g.ok(f"systemctl stop {unit}")
    g.ok("setsid vk83ctl -p /dev/ttyS1 -a 1 watch --interval 5 </dev/null >/dev/null 2>&1 & sleep 2")
    holder = g.ok("pgrep -u root -x vk83ctl")
    g.ok(f"systemctl start {unit}")
    g.wait(f"journalctl -b -u {unit} -o cat | grep -q busy", 30, "the busy port")
    said = g.ok(f"journalctl -b -u {unit} -o cat | grep busy | tail -1")
    g.ok(f"kill {holder}; sleep 1; systemctl restart {unit}")
    g.wait(f"[ \"$(systemctl is-active {unit})\" = active ]", 30, "the unit after the holder went")
    check("a busy port's holder named", f"busy: held by process {holder} (vk83ctl) of user root" in said, said)

    # A stop: inactive, not failed, and its status said offline.
    g.ok(f"systemctl stop {unit}")
    state = g.ok(f"systemctl is-active {unit} || true")
    result = g.ok(f"systemctl show -p Result --value {unit}")
    status = g.ok(f"mosquitto_sub {READER} -C 1 -W 10 -t vk83/kiln/status")
    check("stop leaves it inactive", state == "inactive" and result == "success" and status == "offline",
          f"{state}, result {result}, status {status}")


if __name__ == "__main__":
    sys.exit(main())
