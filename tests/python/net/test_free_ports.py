"""The ports the tests hand to peers that bind them later: never one another process of the
machine has handed out and still lives (another test worker, another run beside this one), never
one the kernel may give meanwhile to someone's outgoing connection or bind of port 0, never one
something listens on."""
import contextlib
import os
import random
import socket
import subprocess
import sys

import pytest

import peers
from peers import free_port


def test_a_port_handed_out_here_is_never_handed_out_by_another_process():
    mine = {free_port() for _ in range(100)}
    here = os.path.dirname(os.path.abspath(__file__))
    code = ("import sys; sys.path.insert(0, %r); from peers import free_port; "
            "print(' '.join(str(free_port()) for _ in range(1000)))" % here)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    theirs = [int(p) for p in out.stdout.split()]
    # Drawn from one range at random, 1,000 ports against 100 would meet about six times.
    assert len(set(theirs)) == len(theirs) == 1000
    assert not mine & set(theirs)
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = map(int, f.read().split())
    assert not [p for p in mine | set(theirs) if low <= p <= high]


def test_a_port_something_listens_on_is_never_handed_out(monkeypatch):
    first, last = peers._handout_range()
    a = random.randrange(first, last - 40)
    listeners = []
    for p in range(a, a + 40, 2):
        try:
            listeners.append(socket.create_server(("127.0.0.1", p)))
        except OSError:
            pass  # held by someone else: no listener of ours
    try:
        monkeypatch.setattr(peers, "_handout_range", lambda: (a, a + 39))
        handed = []
        with pytest.raises(RuntimeError, match="no free port"):
            for _ in range(41):
                handed.append(free_port())
        assert handed and not {s.getsockname()[1] for s in listeners} & set(handed)
    finally:
        for s in listeners:
            s.close()



def _time_wait_on(port):
    """A connection whose local port is `port` left in TIME_WAIT (the accepting side closes
    first), nothing else on the port."""
    with socket.create_server(("127.0.0.1", port)) as lst:
        c = socket.create_connection(("127.0.0.1", port))
        a, _ = lst.accept()
        a.close()
        c.recv(1)
        c.close()
    return contextlib.nullcontext()


def _bound(family, address, listen):
    def hold(port):
        s = socket.socket(family, socket.SOCK_STREAM)
        s.bind((address, port))
        if listen:
            s.listen(1)
        return s
    return hold


# What holds the port when free_port is asked for it, and whether it may hand it out.
HOLDERS = {
    "nothing": (lambda port: contextlib.nullcontext(), True),
    "listener on 127.0.0.1": (_bound(socket.AF_INET, "127.0.0.1", True), False),
    # A peer that binds every address (gnutls-serv -p, openssl ocsp -port) cannot start when
    # another address of the machine has the port, though 127.0.0.1 alone is free.
    "listener on 127.0.0.2": (_bound(socket.AF_INET, "127.0.0.2", True), False),
    "bound, not listening, on 127.0.0.2": (_bound(socket.AF_INET, "127.0.0.2", False), False),
    "listener on ::1": (_bound(socket.AF_INET6, "::1", True), False),
    "listener on 0.0.0.0": (_bound(socket.AF_INET, "0.0.0.0", True), False),
    # Passed over: a peer binding without SO_REUSEADDR would fail on it.
    "connection in TIME_WAIT": (_time_wait_on, False),
}


def _has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.parametrize("holder", list(HOLDERS))
def test_a_port_any_socket_of_the_machine_has_is_never_handed_out(holder, monkeypatch):
    if "::1" in holder and not _has_ipv6_loopback():
        pytest.skip("no IPv6 loopback")
    make, handed = HOLDERS[holder]
    port = free_port()  # locked here: no other process of the machine takes it meanwhile
    with make(port):
        monkeypatch.setattr(peers, "_handed_out", set())
        monkeypatch.setattr(peers, "_handout_range", lambda: (port, port))
        if handed:
            assert free_port() == port
            # What the peers given the port do: bind it on one address, or on all of them.
            for address in ("127.0.0.1", "0.0.0.0"):
                with socket.socket() as s:
                    s.bind((address, port))
        else:
            with pytest.raises(RuntimeError, match="no free port"):
                free_port()
