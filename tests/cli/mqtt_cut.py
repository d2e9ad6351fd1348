#!/usr/bin/env python3
"""A TCP relay between an MQTT client and a broker that misbehaves on
purpose, for vk83ctl's MQTT tests:
  cut N     the N-th PUBLISH on a .../state topic is swallowed and both
            connections closed at once (a broker gone mid-publish); later
            connections are relayed as they are;
  noack     every PUBACK from the broker is swallowed (a broker that never
            acknowledges);
  drop      every connection is taken and closed at once.
Prints "ready PORT" once it listens on 127.0.0.1.
Usage: mqtt_cut.py BROKER_PORT cut N | noack | drop
"""
import select
import socket
import sys


def packet_length(buf):
    """The whole packet's length at the start of buf, or None if it is not all there."""
    mult, value, i = 1, 0, 1
    while True:
        if i >= len(buf):
            return None
        byte = buf[i]
        value += (byte & 0x7F) * mult
        mult *= 128
        i += 1
        if not byte & 0x80:
            break
    return i + value if len(buf) >= i + value else None


def split(buf):
    packets = []
    while True:
        n = packet_length(buf)
        if n is None:
            return packets, buf
        packets.append(buf[:n])
        buf = buf[n:]


def main():
    broker_port, mode = int(sys.argv[1]), sys.argv[2]
    cut_at = int(sys.argv[3]) if mode == "cut" else 0
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    print("ready", srv.getsockname()[1], flush=True)
    publishes = 0
    while True:
        client, _ = srv.accept()
        if mode == "drop":
            client.close()
            continue
        broker = socket.create_connection(("127.0.0.1", broker_port))
        up, down = b"", b""
        cut = False
        while not cut:
            ready, _, _ = select.select([client, broker], [], [])
            if broker in ready:
                data = broker.recv(65536)
                if not data:
                    break
                packets, down = split(down + data)
                for p in packets:
                    if mode == "noack" and p[0] >> 4 == 4:
                        continue
                    client.sendall(p)
            if client in ready:
                data = client.recv(65536)
                if not data:
                    break
                packets, up = split(up + data)
                for p in packets:
                    if p[0] >> 4 == 3 and b"/state" in p[:80]:
                        publishes += 1
                        if publishes == cut_at:
                            cut = True
                            break
                    broker.sendall(p)
        client.close()
        broker.close()


if __name__ == "__main__":
    main()
