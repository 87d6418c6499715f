"""WebSocket peers of the tests: python3-websockets in a thread of its own (plain or TLS), and
a scripted hostile server (tests/interop/ws_hostile_server.py) for the protocol errors."""
import asyncio
import ssl
import threading

import varnok2


def peak_growth(fn):
    """The growth of this process's peak RSS over fn() (VmHWM, reset first), in bytes."""
    def hwm():
        with open("/proc/self/status") as f:
            return next(int(ln.split()[1]) * 1024 for ln in f if ln.startswith("VmHWM:"))
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    base = hwm()
    fn()
    return hwm() - base

class WebsocketsPeer:
    """python3-websockets serving /echo, /echoping (an echo that pings as it goes), /iter (a fragmented message from send(iterable)),
    /ping (its ping() waiter resolved, then "pong-ok"), /close (it closes with 1001 "bye"),
    /record (records the code and reason of our Close) and /count (text messages "00000000",
    "00000001", ... sent without pause until the connection ends)."""

    def __init__(self, cert=None, key=None, max_size=64 * 1024 * 1024):
        self.cert, self.key, self.max_size = cert, key, max_size
        self.closes = []
        self.pongs = 0
        self.started = threading.Event()

    async def _handler(self, ws, path=None):
        import websockets
        path = path or ws.path
        try:
            if path == "/echo":
                async for msg in ws:
                    await ws.send(msg)
            elif path == "/echoping":
                # Echoes while it pings every few milliseconds; counts the pongs.
                async def pinger():
                    while True:
                        waiter = await ws.ping()
                        await waiter
                        self.pongs += 1
                        await asyncio.sleep(0.002)
                task = asyncio.ensure_future(pinger())
                try:
                    async for msg in ws:
                        await ws.send(msg)
                finally:
                    task.cancel()
            elif path == "/iter":
                await ws.send(["a", "bb", "ccc"])
                async for msg in ws:
                    await ws.send(msg)
            elif path == "/ping":
                waiter = await ws.ping(b"are you there")
                await asyncio.wait_for(waiter, 10)
                await ws.send("pong-ok")
                await ws.wait_closed()
            elif path == "/count":
                i = 0
                while True:
                    await ws.send("%08d" % i)
                    i += 1
                    # Lets the loop see the connection's end (the next send then raises).
                    await asyncio.sleep(0)
            elif path == "/close":
                await ws.close(1001, "bye")
            elif path == "/record":
                await ws.wait_closed()
                self.closes.append((path, ws.close_code, ws.close_reason))
        except websockets.ConnectionClosed:
            self.closes.append((path, ws.close_code, ws.close_reason))

    def _run(self):
        import websockets
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)
        ctx = None
        if self.cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(self.cert, self.key)
        server = self.loop.run_until_complete(websockets.serve(
            self._handler, "127.0.0.1", 0, ssl=ctx, max_size=self.max_size, compression=None,
            ping_interval=None))
        self.server = server
        self.port = server.sockets[0].getsockname()[1]
        self.started.set()
        self.loop.run_forever()
        server.close()
        self.loop.run_until_complete(server.wait_closed())

    def start(self):
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        assert self.started.wait(10)
        return self

    def stop(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)


def open_ws(port, path, tls=False, timeout_ms=10000):
    """A validated WebSocket on a new Rest connection; returns (rest, ws)."""
    rest = varnok2.Rest()
    rest.IdleTimeoutMs = timeout_ms
    assert rest.Connect("127.0.0.1", port, tls, False), rest.LastErrorText
    ws = varnok2.WebSocket()
    ws.IdleTimeoutMs = timeout_ms
    assert ws.UseConnection(rest), ws.LastErrorText
    assert ws.AddClientHeaders(), ws.LastErrorText
    rest.FullRequestNoBody("GET", path)
    assert rest.LastMethodSuccess, rest.LastErrorText
    return rest, ws
