"""The ports the tests hand to peers that bind them later: never one another process of the
machine has handed out and still lives (another test worker, another run beside this one), never
one the kernel may give meanwhile to someone's outgoing connection or bind of port 0, never one
something listens on."""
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
