"""A reply past the 64 MiB bound (66 MiB of greeting lines with no last line, from a server or
a proxy, or the same as a proxy's answer to USER) ends the connect with ConnectFailReason 200
or 301 and the reason in the log; the process lives and holds about one copy of the reply
(the logs keep its start)."""
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
# The sanitizer's allocator keeps freed blocks in quarantine: the memory bound is the plain
# build's.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def run_child(method, where):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE] + sys.path))
    out = subprocess.run([sys.executable, os.path.join(HERE, "ftp_greeting_child.py"), method,
                          where, "66"], capture_output=True, text=True, timeout=60, env=env)
    assert out.returncode == 0, (out.returncode, out.stderr[-2000:])
    return json.loads(out.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("method,where,reason", [
    ("Connect", "greeting", 200),
    ("ConnectOnly", "greeting", 200),
    ("Connect", "proxy-greeting", 200),
    ("Connect", "proxy-user", 301),
])
def test_reply_past_the_bound_ends_the_connect(method, where, reason):
    r = run_child(method, where)
    assert r["ok"] is False and r["connected"] is False
    assert r["reason"] == reason
    assert r["bound_logged"]
    assert r["log_bytes"] < 4 << 20 and r["session_log_bytes"] < 1 << 20
    if not SANITIZED:
        # 64 MiB kept once, in a buffer that grows by doubling.
        assert r["grown_mib"] < 2.2 * 64, r
