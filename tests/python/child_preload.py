"""Under the sanitizer run the interpreter gets the sanitizer runtime by LD_PRELOAD, and every
child would inherit it: a peer or tool (a daemon limiting its address space, a program that
forks and closes descriptors) then fails inside the runtime, not in the test. Children that
are, or launch, Python interpreters keep it, since they import the instrumented module; every other
program starts without it. Loaded by the conftest files before any test module."""
import os
import subprocess
import sys

_PRELOAD = os.environ.get("LD_PRELOAD", "")
_SANITIZER = "libasan" in _PRELOAD or "libtsan" in _PRELOAD


def _is_python(program):
    name = os.path.basename(str(program))
    return os.path.realpath(str(program)) == os.path.realpath(sys.executable) or name.startswith("python")


def _runs_python(args, kwargs):
    """Whether the child is, or ends in, a Python interpreter: its program, or any argument of
    a launcher (unshare, setarch, sh -c ... exec python) naming one."""
    if kwargs.get("executable") and _is_python(kwargs["executable"]):
        return True
    if isinstance(args, (str, bytes, os.PathLike)):
        words = os.fsdecode(args).split()
    else:
        words = [os.fsdecode(a) for a in args if isinstance(a, (str, bytes, os.PathLike))]
    return any(_is_python(w) for w in words)


def install():
    if not _SANITIZER or getattr(subprocess.Popen, "_varnok_child_env", False):
        return
    original = subprocess.Popen.__init__

    def __init__(self, args, *rest, **kwargs):
        env = kwargs.get("env")
        base = os.environ if env is None else env
        if "LD_PRELOAD" in base and not _runs_python(args, kwargs):
            kwargs["env"] = {k: v for k, v in base.items() if k != "LD_PRELOAD"}
        original(self, args, *rest, **kwargs)

    subprocess.Popen.__init__ = __init__
    subprocess.Popen._varnok_child_env = True
