#!/usr/bin/python3
"""A Modbus TCP gateway for tests: pymodbus's own server (Debian's
python3-pymodbus 3.0), on 127.0.0.1 only, holding the module's registers at
one unit, as a gateway in front of a line with that module would:

  modbusgateway.py PORT UNIT [--no-path UNIT] [--misbehave MODE]

  a request to UNIT is answered from the module's registers (CH1 25.3 °C,
  CH2 24.8 °C, sensor type PT100, writes kept); to the --no-path unit with
  exception 0x0A (no path to it); to any other unit but the gateway's own
  (255) with pymodbus's own exception 0x0B (the station did not answer).
  MODE:
    wrong-tid   every answer under another transaction id than its request's
    late-once   the first answer held back 1.5 s (the server answers nothing
                meanwhile), the rest at once

Prints "listening" once it accepts connections; runs until killed.
"""
import argparse
import asyncio
import logging
import sys
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.pdu import ExceptionResponse
from pymodbus.server import StartAsyncTcpServer

GATEWAY_PATH_UNAVAILABLE = 0x0A
REGISTERS = 0x300
MODULE = {
    0x0000: 0x1234,  # probe's block: anything
    0x0001: 0,       # station
    0x0003: 3,       # rate index: 9600
    0x0005: 231,     # module temperature, tenths
    0x0007: 0x00,    # sensor type PT100
    0x0021: 4711,    # random id
    0x0028: 253,     # CH1, tenths
    0x0029: 248,     # CH2, tenths
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("unit", type=int)
    parser.add_argument("--no-path", type=int, default=None)
    parser.add_argument("--misbehave", choices=["wrong-tid", "late-once"], default=None)
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)  # pymodbus logs every missing unit as an error

    values = [0] * REGISTERS
    for address, value in MODULE.items():
        values[address] = value
    # zero_mode: register n is address n on the wire, as on the module.
    module = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)
    # The gateway's own unit 255, as many have: with it pymodbus takes
    # requests to every unit, and answers those it has no station for with
    # its own exception 0x0B.
    slaves = {args.unit: module, 0xFF: ModbusSlaveContext(zero_mode=True)}
    context = ModbusServerContext(slaves=slaves, single=False)
    answered = [0]

    def manipulate(response):
        answered[0] += 1
        if args.no_path is not None and response.unit_id == args.no_path:
            refusal = ExceptionResponse(response.function_code & 0x7F, GATEWAY_PATH_UNAVAILABLE)
            refusal.transaction_id = response.transaction_id
            refusal.unit_id = response.unit_id
            response = refusal
        if args.misbehave == "wrong-tid":
            response.transaction_id = (response.transaction_id + 0x5555) & 0xFFFF
        if args.misbehave == "late-once" and answered[0] == 1:
            time.sleep(1.5)
        return response, False

    async def run():
        server = await StartAsyncTcpServer(context, address=("127.0.0.1", args.port), defer_start=True,
                                           allow_reuse_address=True, response_manipulator=manipulate)
        serving = asyncio.create_task(server.serve_forever())
        await server.serving
        print("listening", flush=True)
        await serving

    asyncio.run(run())


if __name__ == "__main__":
    sys.exit(main())
