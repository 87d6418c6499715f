"""Two objects that take from each other at once: a.TakeConnection(b) on one thread while
b.TakeConnection(a) runs on another (TakeSocket likewise). Both objects' locks are taken in
address order, so the rounds serialise: no crash, and at the end one object holds the
connection and it still echoes. Crossed ConnectThroughSsh of two Ssh objects ends each round."""
import os
import socket
import threading
import time

import pytest

import varnok2

# Each round connects the objects first (a few milliseconds); 10,000 rounds pass too
# (VARNOK_CROSS_ROUNDS=10000), the suite runs fewer.
ROUNDS = int(os.environ.get("VARNOK_CROSS_ROUNDS", "2000"))


@pytest.fixture(scope="module")
def echo_port():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(128)
    srv.settimeout(0.2)
    stop = threading.Event()

    def serve(conn):
        with conn:
            conn.settimeout(30)
            try:
                while data := conn.recv(65536):
                    conn.sendall(data)
            except OSError:
                pass

    def accept():
        while not stop.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                continue
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    t = threading.Thread(target=accept, daemon=True)
    t.start()
    yield srv.getsockname()[1]
    stop.set()
    t.join(5)
    srv.close()


def cross(a, b, member, before_round, rounds=ROUNDS):
    """Runs `rounds` rounds: `before_round()` on this thread, then a.member(b) and
    b.member(a) at once on two threads."""
    errors = []
    start, done = threading.Barrier(3), threading.Barrier(3)
    stop = threading.Event()

    def run(x, y):
        take = getattr(x, member)
        try:
            while True:
                start.wait(60)
                if stop.is_set():
                    return
                take(y)
                done.wait(60)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(a, b), daemon=True),
               threading.Thread(target=run, args=(b, a), daemon=True)]
    for t in threads:
        t.start()
    for _ in range(rounds):
        before_round()
        start.wait(60)
        done.wait(60)
    stop.set()
    start.wait(60)
    for t in threads:
        t.join(60)
    assert not errors and not any(t.is_alive() for t in threads)


def echoes(s):
    assert s.SendString("ping"), s.LastErrorText
    return s.ReceiveStringMaxN(4) == "ping"


def connect_unconnected(port, *sockets):
    def before_round():
        for s in sockets:
            if not s.IsConnected:
                assert s.Connect("127.0.0.1", port, False, 5000), s.LastErrorText
    return before_round


def test_crossed_take_connection_leaves_one_working_holder(echo_port):
    """Each round starts with both objects connected, so each takes the other's connection
    while the other gives its own up."""
    a, b = varnok2.Socket(), varnok2.Socket()
    cross(a, b, "TakeConnection", connect_unconnected(echo_port, a, b))
    held = [s for s in (a, b) if s.IsConnected]
    assert len(held) == 1
    assert echoes(held[0])


def test_crossed_take_socket_keeps_each_connection_in_one_child(echo_port):
    a, b = varnok2.Socket(), varnok2.Socket()
    rounds = ROUNDS // 8  # every round's connections stay open in the children
    cross(a, b, "TakeSocket", connect_unconnected(echo_port, a, b), rounds)
    # Each round's connections moved into children; the parents hold none.
    assert not a.IsConnected and not b.IsConnected
    n = a.NumSocketsInSet + b.NumSocketsInSet
    assert rounds <= n <= 2 * rounds
    owner = a if a.NumSocketsInSet else b
    owner.SelectorIndex = owner.NumSocketsInSet - 1
    assert echoes(owner)


def refusing_socket():
    """A socket bound to a loopback port and never listening: a connect to the port is refused
    at once, and while the socket stays open no peer another test starts can take the port
    (a port merely closed can be, and a connect to it then reaches that peer)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s


def test_crossed_connect_through_ssh_of_unconnected_objects_ends_each_round():
    """Each object reads the other's state under the other's lock alone, before taking its
    own; neither holds a connection, so each connects directly and is refused at once. The
    stall guarded against is a call that waits for its partner for good (or, held behind the
    partner's connect, past that connect's time-out): the rounds run for a bounded time, so a
    busy machine runs fewer of them, and a call is judged against that time-out."""
    a, b = varnok2.Ssh(), varnok2.Ssh()
    refusing = refusing_socket()
    port = refusing.getsockname()[1]
    timeout_s = 1.0
    for o in (a, b):
        o.ConnectTimeoutMs = int(timeout_s * 1000)
    rounds, seconds = 1000, 5.0
    took, connected = [], []
    start = threading.Barrier(2)

    def run(x, y):
        start.wait()
        deadline = time.monotonic() + seconds
        for _ in range(rounds):
            t0 = time.monotonic()
            if x.ConnectThroughSsh(y, "127.0.0.1", port):
                connected.append(x.LastErrorText)
            took.append(time.monotonic() - t0)
            if t0 > deadline:
                break

    threads = [threading.Thread(target=run, args=(a, b), daemon=True),
               threading.Thread(target=run, args=(b, a), daemon=True)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join(seconds + 60)
    finally:
        refusing.close()
    assert not any(t.is_alive() for t in threads), "a crossed call never returned"
    assert not connected, connected[0][-3000:]
    # No call waited longer than its own connect and its partner's could take.
    assert len(took) >= 2 and max(took) < 2 * timeout_s + 1, (len(took), max(took))
