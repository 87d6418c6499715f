"""Talks to a local echo peer written with Python's socket module: lines, bytes and a
count-prefixed block, each checked against what the peer saw.

    venv/bin/python examples/socket_echo.py
"""
import os
import socket
import struct
import sys
import threading

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402


def echo_once(listener: socket.socket, seen: list[bytes]) -> None:
    conn, _ = listener.accept()
    with conn:
        while data := conn.recv(65536):
            seen.append(data)
            conn.sendall(data)


def main() -> None:
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(10)
    port = listener.getsockname()[1]
    seen: list[bytes] = []
    peer = threading.Thread(target=echo_once, args=(listener, seen), daemon=True)
    peer.start()

    s = varnok2.Socket()
    assert s.Connect("127.0.0.1", port, False, 5000), s.LastErrorText
    s.MaxReadIdleMs = 5000
    assert s.SendString("hello, peer\r\n")
    assert s.ReceiveToCRLF() == "hello, peer\r\n", s.LastErrorText
    block = bytes(range(256)) * 40
    assert s.SendBytes(memoryview(struct.pack(">I", len(block)) + block))
    assert s.ReceiveInt32(True) and s.ReceivedInt == len(block), s.LastErrorText
    assert bytes(s.ReceiveBytesN(len(block))) == block
    s.Close(1000)
    peer.join(10)
    listener.close()
    assert b"".join(seen) == b"hello, peer\r\n" + struct.pack(">I", len(block)) + block
    print(f"echoed a line and {len(block)} bytes through a Python socket peer")


if __name__ == "__main__":
    main()
