#!/usr/bin/env python3
"""Socket throughput and connection rate over loopback, beside Python sockets
in the same run, alternating, medians of three rounds.

  /usr/bin/python3 bench/socket_bench.py [build-dir] [--mib N] [--pairs N] [--quick]

1. N MiB (1024 by default, 256 with --quick) moved from one thread to another:
   ours with Socket.SendBytes / Socket.ReceiveBytesN on both ends, Python with
   socket.sendall / socket.recv_into, in 1 MiB pieces.
2. N connect/close pairs (10,000 by default, 2,000 with --quick) against one
   accepting Python thread: ours with Socket.Connect + Close, Python with
   create_connection + close.
Each side times only the transfer or the loop, not its set-up."""
import os
import socket
import threading
import time

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

MIB = benchlib.option("--mib", 256 if benchlib.QUICK else 1024)
PAIRS = benchlib.option("--pairs", 2000 if benchlib.QUICK else 10000)
PIECE = 1 << 20


def ours_transfer():
    listener = varnok2.Socket()
    listener.ClientIpAddress = "127.0.0.1"
    assert listener.BindAndListen(0, 5)
    port = listener.ListenPort
    payload = memoryview(os.urandom(PIECE))
    done = {}

    def receiver():
        conn = listener.AcceptNextConnection(10000)
        got = 0
        while got < MIB * PIECE:
            data = conn.ReceiveBytesN(PIECE)
            got += len(data)
        done["got"] = got
        done["end"] = time.perf_counter()
        done["conn"] = conn

    t = threading.Thread(target=receiver)
    t.start()
    s = varnok2.Socket()
    assert s.Connect("127.0.0.1", port, 0, 5000)
    start = time.perf_counter()
    for _ in range(MIB):
        s.SendBytes(payload)
    t.join()
    elapsed = done["end"] - start
    s.Close(1000)
    done["conn"].Close(1000)
    listener.Close(0)
    assert done["got"] == MIB * PIECE
    return elapsed


def python_transfer():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    port = listener.getsockname()[1]
    payload = os.urandom(PIECE)
    done = {}

    def receiver():
        conn, _ = listener.accept()
        buf = bytearray(PIECE)
        view = memoryview(buf)
        got = 0
        while got < MIB * PIECE:
            # a whole piece each time, as ReceiveBytesN does
            n = 0
            while n < PIECE:
                k = conn.recv_into(view[n:], PIECE - n)
                if not k:
                    break
                n += k
            got += n
        done["got"] = got
        done["end"] = time.perf_counter()
        conn.close()

    t = threading.Thread(target=receiver)
    t.start()
    s = socket.create_connection(("127.0.0.1", port))
    start = time.perf_counter()
    for _ in range(MIB):
        s.sendall(payload)
    t.join()
    elapsed = done["end"] - start
    s.close()
    listener.close()
    assert done["got"] == MIB * PIECE
    return elapsed


class Acceptor:
    """Accepts and closes connections until stopped."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.port = self.sock.getsockname()[1]
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        self.sock.settimeout(0.5)
        while not self.stop:
            try:
                c, _ = self.sock.accept()
            except socket.timeout:
                continue
            c.close()

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def ours_pairs(port):
    start = time.perf_counter()
    for _ in range(PAIRS):
        s = varnok2.Socket()
        if not s.Connect("127.0.0.1", port, 0, 5000):
            raise RuntimeError(s.LastErrorText)
        s.Close(1000)
    return time.perf_counter() - start


def python_pairs(port):
    start = time.perf_counter()
    for _ in range(PAIRS):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.close()
    return time.perf_counter() - start


def rows():
    o, p = benchlib.pairs(ours_transfer, python_transfer, 3, benchlib.self_timed)
    yield "SendBytes/ReceiveBytesN vs sendall/recv_into, 1 MiB pieces", MIB << 20, o, p
    acc = Acceptor()
    try:
        o, p = benchlib.pairs(lambda: ours_pairs(acc.port), lambda: python_pairs(acc.port), 3,
                              benchlib.self_timed)
    finally:
        acc.close()
    yield "%d Connect+Close vs create_connection+close" % PAIRS, "-", o, p


if __name__ == "__main__":
    benchlib.main("net", rows)
