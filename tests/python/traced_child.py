"""A child interpreter with the library run under strace, for tests that judge which of its
system calls name a path."""
import os
import shutil
import subprocess
import sys

import pytest


def traced_child(code, args, trace, calls="%file"):
    """Runs `code` (python -c, given `args`) under strace -f -e trace=`calls`, the trace written
    to `trace`; returns its lines. Skips where strace is missing or may not trace here; fails
    when the child fails."""
    if not shutil.which("strace"):
        pytest.skip("needs strace")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    r = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=" + calls,
                        sys.executable, "-c", code, *args],
                       capture_output=True, text=True, env=env, timeout=120)
    if r.returncode and "ptrace" in r.stderr:
        pytest.skip("strace may not trace here: " + r.stderr.strip())
    assert r.returncode == 0, r.stderr[-2000:]
    with open(trace) as f:
        return f.read().splitlines()
