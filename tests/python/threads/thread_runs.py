"""Runs test bodies on threads of their own and hands their exceptions to the test thread;
starts peers without a preloaded sanitizer runtime."""
import contextlib
import os
import threading
import time


@contextlib.contextmanager
def no_preload():
    """Peers start without the sanitizer runtime that a sanitizer run preloads into this
    interpreter (they are not built with it)."""
    saved = os.environ.pop("LD_PRELOAD", None)
    try:
        yield
    finally:
        if saved is not None:
            os.environ["LD_PRELOAD"] = saved


def run(*fns, timeout=300, on_timeout=None):
    """Runs each fn on its own thread and waits up to `timeout` seconds for all of them; when one
    is still running then, on_timeout() (when given) frees them before the failure. Raises what
    a thread raised."""
    errors = []

    def guard(fn):
        def body():
            try:
                fn()
            except BaseException as e:  # noqa: BLE001 - handed to the test thread
                errors.append(e)
        return body

    threads = [threading.Thread(target=guard(fn)) for fn in fns]
    for t in threads:
        t.start()
    deadline = time.monotonic() + timeout
    for t in threads:
        t.join(max(0, deadline - time.monotonic()))
    if on_timeout and any(t.is_alive() for t in threads):
        on_timeout()  # frees the threads, so that the failure is reported
        for t in threads:
            t.join(10)
        raise AssertionError("the threads did not finish in %d s" % timeout)
    for t in threads:
        assert not t.is_alive(), "a thread did not finish"
    assert not errors, errors
