"""A Socket and its clone share one connection: while the clone reads on one thread, a poll
of the other object on another thread answers at once and takes none of the bytes the read
waits for (the read owns the connection's receive side)."""
import os
import sys
import threading
import time

import varnok2

HERE = os.path.dirname(os.path.abspath(__file__))
_d = os.path.join(HERE, "..", "net")
if _d not in sys.path:
    sys.path.append(_d)

from peers import Peer  # noqa: E402

COUNT, GAP = 40, 0.02


def trickle(sock):
    # One byte at a time while the clone's read waits for all of them.
    time.sleep(0.2)
    for i in range(COUNT):
        sock.sendall(bytes([65 + i % 26]))
        time.sleep(GAP)
    time.sleep(2)


def test_a_poll_beside_a_clones_read_takes_nothing():
    with Peer(trickle) as peer:
        s = varnok2.Socket()
        assert s.Connect("127.0.0.1", peer.port, False, 5000), s.LastErrorText
        s.MaxReadIdleMs = 2000
        c = s.CloneSocket()
        c.MaxReadIdleMs = 3000
        got, polls = {}, []
        reading = threading.Event()

        def reader():
            reading.set()
            got["data"] = bytes(c.ReceiveBytesN(COUNT))
            got["ok"] = c.LastMethodSuccess

        def poller():
            reading.wait(5)
            time.sleep(0.05)  # the read has begun
            while t.is_alive():
                t0 = time.monotonic()
                polls.append((s.PollDataAvailable(), time.monotonic() - t0))

        t = threading.Thread(target=reader)
        p = threading.Thread(target=poller)
        t.start()
        p.start()
        t.join(15)
        p.join(15)
        assert got.get("ok"), c.LastErrorText
        assert got["data"] == bytes(65 + i % 26 for i in range(COUNT))
        assert polls and not any(r for r, _ in polls)
        # A poll that waited for the read would take the rest of it (about 1 s of trickle);
        # half of that is a busy machine's slack.
        assert max(d for _, d in polls) < (0.2 + COUNT * GAP) / 2, max(d for _, d in polls)
        s.Close(100)
