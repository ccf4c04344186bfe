#!/usr/bin/python3
"""A Modbus RTU slave (pymodbus) on a serial path, as the far end of a test.

usage: modbus_slave.py PORT [DELAY_MS]
Unit 1; holding and input registers 0..9 hold 1 2 3 4 5 100 1000 0x7FFF
0x8000 0xFFFF. Every request it decodes is logged on stderr as
"request fc=N address=A count=C", so a test can check on the far end what
arrived. Prints "ready" on stderr once serving. With DELAY_MS, each answer
comes that late (a slow slave).

pymodbus' serial server defaults to the ASCII framer, so the RTU framer is
passed explicitly; zero_mode=True keeps register 0 at address 0."""
import asyncio
import logging
import sys
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusRtuFramer

REGISTERS = [1, 2, 3, 4, 5, 100, 1000, 0x7FFF, 0x8000, 0xFFFF]


class LoggingContext(ModbusSlaveContext):
    delay = 0.0

    def getValues(self, fc_as_hex, address, count=1):
        print(f"request fc={fc_as_hex} address={address} count={count}", file=sys.stderr, flush=True)
        time.sleep(self.delay)  # holds the whole server back, as a slow slave's firmware would
        return super().getValues(fc_as_hex, address, count)


async def serve(port, delay):
    LoggingContext.delay = delay
    context = LoggingContext(hr=ModbusSequentialDataBlock(0, list(REGISTERS)),
                             ir=ModbusSequentialDataBlock(0, list(REGISTERS)), zero_mode=True)
    server = await StartAsyncSerialServer(
        context=ModbusServerContext(slaves={1: context}, single=False), framer=ModbusRtuFramer,
        port=port, baudrate=9600, bytesize=8, parity="N", stopbits=1, timeout=0.005, defer_start=True)
    await server.start()
    print("ready", file=sys.stderr, flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    try:
        asyncio.run(serve(sys.argv[1], float(sys.argv[2]) / 1000 if len(sys.argv) > 2 else 0.0))
    except KeyboardInterrupt:
        pass
