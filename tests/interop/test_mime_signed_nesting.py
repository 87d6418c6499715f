"""multipart/signed nested deep: every level keeps the exact bytes of its signed content for
verification, as slices of one copy of the message, so memory and time stay linear in the
depth. Read through Mime.LoadMimeBytes, Email.SetFromMimeBytes and a POP3 FetchByMsgnum from
the scripted server, each in a child process that reports its own peak-RSS growth."""
import json
import os
import subprocess
import sys

import pytest

from pop3_hostile_server import HostilePop3, Pop3Script
from signed_nesting_child import nested_signed

HERE = os.path.dirname(os.path.abspath(__file__))
# Under the sanitizers the allocator pads and quarantines every block, so memory and time
# say nothing about the library there: the bounds are not checked, and a tenth of the depth
# keeps the run short.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
LEVELS = 2_500 if SANITIZED else 25_000


@pytest.fixture(scope="module")
def pop3():
    """One server for the module: message 1 is LEVELS deep, message 2 four times as deep."""
    script = Pop3Script([bytes(nested_signed(LEVELS)), bytes(nested_signed(4 * LEVELS))])
    with HostilePop3(script) as srv:
        yield srv


def run_child(api, levels, pop3):
    args = [api, str(levels), "3"]
    if api == "pop3":
        args += [str(pop3.port), "1" if levels == LEVELS else "2"]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE] + sys.path))
    out = subprocess.run([sys.executable, os.path.join(HERE, "signed_nesting_child.py"), *args],
                         capture_output=True, text=True, timeout=120, env=env)
    assert out.returncode == 0, out.stderr[-3000:]
    r = json.loads(out.stdout.strip().splitlines()[-1])
    assert r["ok"], r["log"]
    assert r["bottom"] == "bottom"
    if api == "mime":
        assert r["depth"] == levels
    return r


@pytest.mark.parametrize("api", ["mime", "email", "pop3"])
def test_signed_nested_25000_deep_loads_within_ten_times_its_size_in_linear_time(api, pop3):
    small = run_child(api, LEVELS, pop3)
    big = run_child(api, 4 * LEVELS, pop3)
    if SANITIZED:
        return
    # 25,000 levels of about 110 bytes, where each level held its own copy of the bytes
    # below it: some 35 GB.
    assert 2_500_000 < small["size"] < 3_000_000
    for r in (small, big):
        assert r["growth"] <= 10 * r["size"], (r["growth"], r["size"])
    # Four times the depth: linear is 4x, a copy per level 16x.
    assert big["time"] <= 8 * small["time"], (big["time"], small["time"])
