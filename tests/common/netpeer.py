#!/usr/bin/env python3
"""Network peers that misbehave on purpose, on 127.0.0.1 only, for tests:

  delay PORT UPSTREAM_PORT MS
      a link that holds every byte MS milliseconds each way (a cellular or
      VPN gateway) in front of a TCP port on 127.0.0.1
  adapter-echo PORT UPSTREAM_PORT
      an RS-485 adapter without echo suppression in front of a TCP port on
      127.0.0.1: every byte the client sends is handed back to it as it goes
      out, before the answer from upstream
  rfc2217 PORT DEVICE MODE
      an RFC 2217 server in front of a serial device (a pseudo-terminal),
      whose answers to the line settings follow MODE:
        accept   acknowledges what it is asked
        rate9600 sets 9600 whatever rate it is asked
        parity   answers even parity whatever it is asked
        datasize answers 7 data bits whatever it is asked
        silent   never answers a setting
        flood    answers every setting with DO/DONT negotiation, endlessly
        nose     opens a subnegotiation that never ends

Prints "listening" once it accepts connections; runs until killed.
"""
import asyncio
import os
import sys
import termios
import tty

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
COM_PORT = 44


async def delayed_copy(reader, writer, delay):
    """Copies reader to writer, each chunk delay seconds after it came."""
    queue = asyncio.Queue()
    loop = asyncio.get_running_loop()

    async def sender():
        while True:
            due, chunk = await queue.get()
            if chunk is None:
                break
            await asyncio.sleep(max(0.0, due - loop.time()))
            writer.write(chunk)
            await writer.drain()
        writer.close()

    task = asyncio.create_task(sender())
    try:
        while True:
            chunk = await reader.read(4096)
            if not chunk:
                break
            queue.put_nowait((loop.time() + delay, chunk))
    finally:
        queue.put_nowait((loop.time() + delay, None))
        await task


async def serve(port, client):
    """Accepts connections on 127.0.0.1:port, each handled by client(reader, writer)."""
    server = await asyncio.start_server(client, "127.0.0.1", port)
    print("listening", flush=True)
    async with server:
        await server.serve_forever()


async def serve_in_front(port, upstream, relay):
    """serve() in front of 127.0.0.1:upstream: each connection is carried by
    relay(reader, writer, up_reader, up_writer); a connection upstream refuses is closed."""
    async def client(reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
        except OSError:
            writer.close()
            return
        await relay(reader, writer, up_reader, up_writer)

    await serve(port, client)


async def serve_delay(port, upstream, ms):
    delay = ms / 1000.0

    async def relay(reader, writer, up_reader, up_writer):
        await asyncio.gather(delayed_copy(reader, up_writer, delay), delayed_copy(up_reader, writer, delay),
                             return_exceptions=True)

    await serve_in_front(port, upstream, relay)


async def serve_adapter_echo(port, upstream):
    async def relay(reader, writer, up_reader, up_writer):
        async def outward():
            while True:
                chunk = await reader.read(4096)
                if not chunk:
                    break
                writer.write(chunk)  # the adapter hears itself on the pair of wires
                up_writer.write(chunk)
                await asyncio.gather(writer.drain(), up_writer.drain())
            up_writer.close()

        async def inward():
            while True:
                chunk = await up_reader.read(4096)
                if not chunk:
                    break
                writer.write(chunk)
                await writer.drain()
            writer.close()

        await asyncio.gather(outward(), inward(), return_exceptions=True)

    await serve_in_front(port, upstream, relay)


def answer(cmd, value_bytes, mode):
    """The server's acknowledgement of one COM Port Control setting."""
    if mode == "silent":
        return b""
    if mode == "rate9600" and cmd == 1:
        value_bytes = (9600).to_bytes(4, "big")
    if mode == "parity" and cmd == 3:
        value_bytes = bytes([3])
    if mode == "datasize" and cmd == 2:
        value_bytes = bytes([7])
    body = bytes([COM_PORT, cmd + 100]) + value_bytes
    return bytes([IAC, SB]) + body.replace(b"\xff", b"\xff\xff") + bytes([IAC, SE])


async def serve_rfc2217(port, device, mode):
    async def client(reader, writer):
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(fd)
        attrs = termios.tcgetattr(fd)
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        loop = asyncio.get_running_loop()

        def from_device():
            try:
                data = os.read(fd, 4096)
            except BlockingIOError:
                return
            except OSError:
                loop.remove_reader(fd)
                return
            writer.write(data.replace(b"\xff", b"\xff\xff"))

        loop.add_reader(fd, from_device)
        writer.write(bytes([IAC, DO, COM_PORT, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3]))
        state, sub, verb = "data", bytearray(), 0
        try:
            while True:
                chunk = await reader.read(4096)
                if not chunk:
                    break
                line = bytearray()
                for b in chunk:
                    if state == "data":
                        if b == IAC:
                            state = "iac"
                        else:
                            line.append(b)
                    elif state == "iac":
                        if b == IAC:
                            line.append(b)
                            state = "data"
                        elif b == SB:
                            sub.clear()
                            state = "sub"
                        elif b in (WILL, WONT, DO, DONT):
                            verb, state = b, "verb"
                        else:
                            state = "data"
                    elif state == "verb":
                        state = "data"
                    elif state == "sub":
                        if b == IAC:
                            state = "subiac"
                        else:
                            sub.append(b)
                    elif state == "subiac":
                        if b == IAC:
                            sub.append(b)
                            state = "sub"
                            continue
                        state = "data"
                        if len(sub) >= 2 and sub[0] == COM_PORT and 1 <= sub[1] <= 4:
                            if mode == "flood":
                                for _ in range(200):
                                    writer.write(bytes([IAC, DO, 0, IAC, DONT, 0]))
                            elif mode == "nose":
                                writer.write(bytes([IAC, SB, COM_PORT, 106]) + b"\x41" * 4096)
                            else:
                                writer.write(answer(sub[1], bytes(sub[2:]), mode))
                if line:
                    os.write(fd, bytes(line))
                await writer.drain()
        except OSError:
            pass
        finally:
            loop.remove_reader(fd)
            os.close(fd)
            writer.close()

    await serve(port, client)


def main():
    kind = sys.argv[1]
    if kind == "delay":
        asyncio.run(serve_delay(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])))
    elif kind == "adapter-echo":
        asyncio.run(serve_adapter_echo(int(sys.argv[2]), int(sys.argv[3])))
    elif kind == "rfc2217":
        asyncio.run(serve_rfc2217(int(sys.argv[2]), sys.argv[3], sys.argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
