#!/usr/bin/env python3
"""WebSocket against one python3-websockets echo server in a process of its own, beside
python3-websockets' own client, alternating in one run.

  /usr/bin/python3 bench/ws_bench.py [build-dir] [--pairs N] [--mib M] [--quick]

1. N 32-byte Text echoes (100,000 by default, 10,000 with --quick) in windows of 1,000:
   SendFrame x 1,000 then ReadFrame + GetFrameData x 1,000, vs the client's send/recv.
2. M MiB of 1 MiB Binary frames each way (1024 by default, 64 with --quick), in windows of 8."""
import asyncio
import os
import subprocess
import sys

import benchlib
import varnok2  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "interop"))
from ws_peers import open_ws  # noqa: E402

ECHOES = benchlib.option("--pairs", 10000 if benchlib.QUICK else 100000)
MIB = benchlib.option("--mib", 64 if benchlib.QUICK else 1024)

SERVER = r"""
import asyncio, sys, websockets
async def echo(ws, path=None):
    async for m in ws:
        await ws.send(m)
async def main():
    s = await websockets.serve(echo, "127.0.0.1", 0, max_size=None, compression=None,
                               ping_interval=None, max_queue=None, write_limit=1 << 24)
    print(s.sockets[0].getsockname()[1], flush=True)
    await asyncio.Future()
asyncio.run(main())
"""


def rows():
    import websockets
    proc = subprocess.Popen([sys.executable, "-c", SERVER], stdout=subprocess.PIPE)
    try:
        port = int(proc.stdout.readline())
        rest, ws = open_ws(port, "/", timeout_ms=60000)
        assert ws.ValidateServerHandshake(), ws.LastErrorText
        loop = asyncio.new_event_loop()
        asyncio.set_event_loop(loop)
        client = loop.run_until_complete(websockets.connect(
            "ws://127.0.0.1:%d/" % port, max_size=None, compression=None, ping_interval=None,
            max_queue=None, write_limit=1 << 24))
        text = "x" * 32
        window = 1000

        def ours_text():
            for _ in range(ECHOES // window):
                for _ in range(window):
                    ws.SendFrame(text, True)
                for _ in range(window):
                    ws.ReadFrame()
                    ws.GetFrameData()

        async def theirs_text_async():
            for _ in range(ECHOES // window):
                for _ in range(window):
                    await client.send(text)
                for _ in range(window):
                    await client.recv()

        def theirs_text():
            loop.run_until_complete(theirs_text_async())

        o, a = benchlib.pairs(ours_text, theirs_text, 3)
        yield "%d Text echoes of 32 B, windows of 1,000: vs websockets" % ECHOES, 32, o, a

        block = os.urandom(1 << 20)
        bd = varnok2.BinData()
        bd.AppendBinary(memoryview(block))
        out = varnok2.BinData()
        bwin = 8

        def ours_bin():
            for _ in range(MIB // bwin):
                for _ in range(bwin):
                    ws.SendFrameBd(bd, True)
                for _ in range(bwin):
                    ws.ReadFrame()
                    out.Clear()
                    ws.GetFrameDataBd(out)

        async def theirs_bin_async():
            for _ in range(MIB // bwin):
                for _ in range(bwin):
                    await client.send(block)
                for _ in range(bwin):
                    await client.recv()

        def theirs_bin():
            loop.run_until_complete(theirs_bin_async())

        o, a = benchlib.pairs(ours_bin, theirs_bin, 3)
        yield "%d MiB of 1 MiB Binary frames each way: vs websockets" % MIB, MIB << 20, o, a
        ws.SendClose(True, 1000, "")
        loop.run_until_complete(client.close())
        loop.close()
    finally:
        proc.kill()
        proc.wait()


if __name__ == "__main__":
    benchlib.main("ws", rows)
