"""Opens a WebSocket to a local echo server written with python3-websockets, sends a text and
a binary message, reads the echoes and closes; the server's own record of what it received
and of the close code checks the exchange.

    venv/bin/python examples/websocket_echo.py
"""
import asyncio
import os
import sys
import threading
from typing import Any

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402
from websockets.legacy.server import WebSocketServerProtocol, serve  # noqa: E402

RECEIVED: list[str | bytes] = []
CLOSES: list[tuple[int | None, str | None]] = []


async def echo(ws: WebSocketServerProtocol) -> None:
    try:
        async for msg in ws:
            RECEIVED.append(msg)
            await ws.send(msg)
    finally:
        CLOSES.append((ws.close_code, ws.close_reason))


def run_server(ready: threading.Event, box: dict[str, Any]) -> None:
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(serve(echo, "127.0.0.1", 0, ping_interval=None))
    box["port"], box["loop"] = list(server.sockets)[0].getsockname()[1], loop
    ready.set()
    loop.run_forever()
    server.close()
    loop.run_until_complete(server.wait_closed())
    loop.close()


def main() -> None:
    ready, box = threading.Event(), dict[str, Any]()
    thread = threading.Thread(target=run_server, args=(ready, box), daemon=True)
    thread.start()
    assert ready.wait(10)
    try:
        # The opening handshake is an HTTP GET on a Rest connection that the WebSocket then
        # takes over.
        rest = varnok2.Rest()
        rest.IdleTimeoutMs = 5000
        assert rest.Connect("127.0.0.1", box["port"], False, False), rest.LastErrorText
        ws = varnok2.WebSocket()
        ws.IdleTimeoutMs = 5000
        assert ws.UseConnection(rest), ws.LastErrorText
        assert ws.AddClientHeaders(), ws.LastErrorText
        rest.FullRequestNoBody("GET", "/echo")
        assert ws.ValidateServerHandshake(), ws.LastErrorText + rest.LastErrorText

        assert ws.SendFrame("Grüße über WebSocket", True), ws.LastErrorText
        assert ws.ReadFrame(), ws.LastErrorText
        assert ws.FrameOpcode == "Text" and ws.GetFrameData() == "Grüße über WebSocket"

        payload = os.urandom(70_000)  # past the 16-bit frame length
        bd = varnok2.BinData()
        bd.AppendBinary(memoryview(payload))
        assert ws.SendFrameBd(bd, True), ws.LastErrorText
        assert ws.ReadFrame(), ws.LastErrorText
        back = varnok2.BinData()
        assert ws.FrameOpcode == "Binary" and ws.GetFrameDataBd(back)
        assert bytes(back.GetBinary()) == payload

        assert ws.SendClose(True, 1000, "done"), ws.LastErrorText
        assert ws.ReadFrame() and ws.CloseReceived, ws.LastErrorText
    finally:
        loop = box.get("loop")
        if isinstance(loop, asyncio.AbstractEventLoop):
            loop.call_soon_threadsafe(loop.stop)
        thread.join(10)
    assert RECEIVED == ["Grüße über WebSocket", payload], "the server got other messages"
    assert CLOSES == [(1000, "done")], CLOSES
    print(f"the server echoed a text and a {len(payload)}-byte binary message and saw our"
          f" close 1000 'done'")


if __name__ == "__main__":
    main()
