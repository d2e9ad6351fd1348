#!/usr/bin/env python3
"""A plant of gateways: each with a broker of its own bridged to the plant's.

   plant_bridge.py VK83CTL VK83SIM

Two gateways, each a line of two simulated modules watched into the
gateway's own mosquitto (persistence on), which bridges the samples to the
plant's broker (QoS 2, a persistent bridge session). The plant link runs
through a relay that this test cuts for a while, and one gateway's broker is
restarted while the link is down. A reader on the plant's broker must get
every sample each watch took, once; a reader on the other gateway's broker
must get them in the order taken, and each watch ends its count with every
sample acknowledged by its own broker (status 0). All on loopback ports of
the system's choosing.

Order at the plant is the sample's own time, not the arrival: mosquitto's
bridge (2.0) sends what it kept 20 at a time, and a sample that reaches it
as one of those places comes free may take it ahead of the older ones still
waiting (one new sample amid the backlog, the rest in order).
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

VK83CTL, VK83SIM = sys.argv[1:3]
INTERVAL, COUNT = 0.5, 50
tmp = tempfile.mkdtemp(prefix="plant-bridge-")
START = time.monotonic()


def say(text):
    print(f"[{time.monotonic() - START:5.1f} s] {text}", flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, what):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"{what} does not listen on {port}")


class Broker:
    def __init__(self, name, extra=""):
        self.name, self.port = name, free_port()
        self.dir = os.path.join(tmp, name)
        os.makedirs(self.dir)
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        # Started as root, mosquitto would become the user mosquitto and
        # could not write its folder.
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\nuser {user}\n"
                    f"persistence true\npersistence_location {self.dir}/\nautosave_interval 1\n"
                    f"max_queued_messages 100000\nlog_dest file {self.dir}/log\n{extra}")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wait_listening(self.port, self.name)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class Relay:
    """The plant link: TCP from a port of its own to the plant's broker, cut and restored at will."""

    def __init__(self, target):
        self.target, self.port = target, free_port()
        self.lock = threading.Lock()
        self.conns, self.server = [], None

    def restore(self):
        self.server = socket.create_server(("127.0.0.1", self.port), reuse_port=False)
        threading.Thread(target=self._accept, args=(self.server,), daemon=True).start()

    def cut(self):
        # shutdown wakes the accept that waits on it; close alone would not.
        self.server.shutdown(socket.SHUT_RDWR)
        self.server.close()
        with self.lock:
            for c in self.conns:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                c.close()
            self.conns = []

    def _accept(self, server):
        while True:
            try:
                a, _ = server.accept()
            except OSError:
                return
            b = socket.create_connection(("127.0.0.1", self.target))
            with self.lock:
                self.conns += [a, b]
            for x, y in ((a, b), (b, a)):
                threading.Thread(target=self._pump, args=(x, y), daemon=True).start()

    @staticmethod
    def _pump(src, dst):
        try:
            while data := src.recv(65536):
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def gateway_broker(name, relay):
    # The bridge: the gateway's samples out to the plant at QoS 2 (once
    # between the brokers), its session and queue kept across a cut link
    # and across this broker's restart.
    return Broker(name, f"connection {name}-to-plant\naddress 127.0.0.1:{relay.port}\n"
                        f"topic plant/# out 2\ncleansession false\nlocal_cleansession false\n"
                        f"clientid {name}-bridge\nlocal_clientid {name}-bridge-local\n"
                        f"restart_timeout 1\nbridge_protocol_version mqttv311\n")


def main():
    if not shutil.which("mosquitto") or not shutil.which("mosquitto_sub"):
        print("mosquitto and mosquitto_sub are not here: skipped")
        return 77
    env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=os.path.join(tmp, "config"))
    plant = Broker("plant")
    plant.start()
    relay = Relay(plant.port)
    relay.restore()
    gateways = {name: gateway_broker(name, relay) for name in ("gw1", "gw2")}
    for g in gateways.values():
        g.start()
    reader = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(plant.port), "-i", "plant-reader",
                               "-c", "-q", "2", "-v", "-t", "plant/+/+/state"],
                              stdout=subprocess.PIPE, text=True)
    # gw2's broker is not restarted: what the watch published, as it reached
    # its own broker, before any bridge.
    local_reader = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(gateways["gw2"].port), "-i",
                                     "gw2-reader", "-q", "2", "-v", "-t", "plant/gw2/+/state"],
                                    stdout=subprocess.PIPE, text=True)
    received, received_local = [], []  # (arrival, line)

    def read(proc, into):
        for line in proc.stdout:
            into.append((time.time(), line))
    threading.Thread(target=read, args=(reader, received), daemon=True).start()
    threading.Thread(target=read, args=(local_reader, received_local), daemon=True).start()
    time.sleep(0.5)

    sims, watches = [], {}
    for com, name in enumerate(gateways, start=3):
        sim = subprocess.Popen([VK83SIM, "--stations", "1,2", "--com", str(com)], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env, text=True)
        sims.append(sim)
        pty = sim.stdout.readline().strip()
        watches[name] = subprocess.Popen(
            [VK83CTL, "-p", pty, "watch", "--stations", "1,2", "--names", "1=kiln,2=dryer", "--interval",
             str(INTERVAL), "--count", str(COUNT), "--csv", "--mqtt",
             f"mqtt://127.0.0.1:{gateways[name].port}/plant/{name}", "--mqtt-client-id", f"{name}-watch"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
    say(f"two gateways, two modules each, a sample every {INTERVAL} s for {COUNT} samples")

    time.sleep(5)
    relay.cut()
    cut = time.time()
    say("plant link cut")
    time.sleep(3)
    gateways["gw1"].stop()
    stopped = time.time()
    say("gw1's broker stopped")
    time.sleep(2)
    gateways["gw1"].start()
    say("gw1's broker started again")
    time.sleep(5)
    relay.restore()
    restored = time.time()
    say("plant link restored")

    failures = []
    taken = {}
    for name, w in watches.items():
        out, err = w.communicate(timeout=COUNT * INTERVAL + 60)
        if w.returncode != 0:
            failures.append(f"{name}'s watch ended with status {w.returncode}: {err.strip()}")
        for row in out.splitlines()[1:]:
            fields = row.split(",")
            module = {"1": "kiln", "2": "dryer"}[fields[1]]
            taken.setdefault(f"plant/{name}/{module}/state", []).append(fields[0])
    # Everything reaches the plant once the bridges have caught up.
    expected = sum(len(v) for v in taken.values())
    deadline = time.monotonic() + 30
    while len(received) < expected and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(1)  # a duplicate would come now
    reader.terminate()
    local_reader.terminate()

    def stamps(lines):
        by_topic, when = {}, {}
        for at, line in list(lines):
            topic, payload = line.rstrip("\n").split(" ", 1)
            stamp = json.loads(payload)["time"]
            by_topic.setdefault(topic, []).append(stamp)
            when[(topic, stamp)] = at
        return by_topic, when
    arrived, when = stamps(received)
    arrived_local, _ = stamps(received_local)

    def in_time_order(samples):
        return sorted(samples, key=datetime.fromisoformat)
    # Nothing crosses the cut link (1 s of grace for what was on its way);
    # what was taken meanwhile comes after it is back, and what gw1 held
    # when its broker stopped comes from its store.
    through = sum(1 for at, _ in received if cut + 1 < at < restored)
    if through:
        failures.append(f"{through} samples reached the plant while its link was cut")
    for topic in sorted(taken):
        got = arrived.get(topic, [])
        during = [t for t in taken[topic] if cut < datetime.fromisoformat(t).timestamp() < restored]
        late = [t for t in during if when.get((topic, t), 0) >= restored]
        kept = [t for t in during if datetime.fromisoformat(t).timestamp() < stopped] if "/gw1/" in topic else []
        ahead = sum(1 for a, b in zip(got, got[1:]) if datetime.fromisoformat(a) > datetime.fromisoformat(b))
        say(f"{topic}: {len(taken[topic])} samples taken, {len(got)} arrived at the plant, "
            f"{len(set(got))} different; {len(during)} taken while the link was cut, {len(late)} of them "
            f"delivered after it was back" + (f", {len(kept)} kept across gw1's broker restart" if kept else "")
            + f"; {ahead} arrived ahead of an older one")
        if not during or len(late) != len(during):
            failures.append(f"{topic}: {len(during)} samples taken during the cut, {len(late)} delivered after it")
        if in_time_order(taken[topic]) != taken[topic] or len(set(taken[topic])) != len(taken[topic]):
            failures.append(f"{topic}: the watch's CSV is not in the order the samples were taken")
        if in_time_order(got) != taken[topic]:
            missing = sorted(set(taken[topic]) - set(got))
            twice = sorted({t for t in got if got.count(t) > 1})
            extra = sorted(set(got) - set(taken[topic]))
            failures.append(f"{topic}: missing {missing[:5]}{'…' if len(missing) > 5 else ''}, twice {twice[:5]}, "
                            f"never taken {extra[:5]}")
        if "/gw2/" in topic and arrived_local.get(topic, []) != taken[topic]:
            local = arrived_local.get(topic, [])
            failures.append(f"{topic}: gw2's own broker got {len(local)} samples, "
                            f"{'in the order taken' if in_time_order(local) == local else 'out of order'}, "
                            f"of {len(taken[topic])} taken")
    unknown = sorted(set(arrived) - set(taken))
    if unknown:
        failures.append(f"topics no watch published: {unknown}")
    if len(taken) != 4 or any(len(v) != COUNT for v in taken.values()):
        failures.append(f"each watch's CSV should hold {COUNT} samples of each module: "
                        f"{ {k: len(v) for k, v in taken.items()} }")
    for g in list(gateways.values()) + [plant]:
        g.stop()
    for s in sims:
        s.terminate()
        s.wait()
    relay.cut()
    if failures:
        for f in failures:
            print("FAIL:", f)
        with open(os.path.join(tmp, "gw1", "log")) as f:
            print("gw1's log:", f.read()[-3000:])
        return 1
    say("every sample of every module arrived once; in order at the gateway's broker")
    subprocess.run(["rm", "-rf", tmp])
    return 0


if __name__ == "__main__":
    sys.exit(main())
