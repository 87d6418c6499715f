"""The module installed as a user installs it: `pip install .` into a fresh virtual
environment (with the system's packages visible, for the test peers and oracles), taking
the module of this build tree."""
import fcntl
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD = os.path.abspath(os.environ.get("VARNOK_BUILD_DIR") or os.path.join(ROOT, "build"))


def under_sanitizer():
    """The sanitizer run preloads its runtime into every child; the installed-module checks
    repeat what the suite already covers, so that run leaves them out."""
    return "asan" in os.environ.get("LD_PRELOAD", "")


def make_venv(directory):
    """Creates the environment and installs the checkout; returns its interpreter."""
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(directory)],
                   check=True, capture_output=True, timeout=300)
    python = os.path.join(str(directory), "bin", "python")
    env = dict(os.environ, VARNOK_WHEEL_BUILD_DIR=BUILD)
    r = subprocess.run([python, "-m", "pip", "install", "-q", "--no-index", ROOT], env=env,
                       capture_output=True, text=True, timeout=900)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    return python


def user_env():
    """The environment of a user's process: no build tree on the module path."""
    env = {k: v for k, v in os.environ.items() if k not in ("VARNOK_BUILD_DIR", "PYTHONPATH")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


_made = {}


@pytest.fixture(scope="session")
def venv_python(tmp_path_factory):
    """The interpreter of a virtual environment into which `pip install .` put the module;
    made once per run, whichever test module asks first. Parallel workers share one: the
    first makes it under a lock in their common temporary directory, the others wait for it
    (two in-tree pip builds of one checkout at once would collide)."""
    if under_sanitizer():
        pytest.skip("the installed-module checks run in the plain test run")
    if "python" not in _made:
        if os.environ.get("PYTEST_XDIST_WORKER"):
            shared = tmp_path_factory.getbasetemp().parent
            with open(shared / "venv.lock", "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                python = shared / "venv" / "bin" / "python"
                if not (shared / "venv.done").exists():
                    make_venv(shared / "venv")
                    (shared / "venv.done").touch()
                _made["python"] = str(python)
        else:
            _made["python"] = make_venv(tmp_path_factory.mktemp("venv"))
    return _made["python"]
