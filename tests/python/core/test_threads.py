"""The interpreter lock is released around every method call."""
import threading
import time

import varnok2


def test_four_threads_sleep_in_parallel():
    objs = [varnok2.Task() for _ in range(4)]
    threads = [threading.Thread(target=o.SleepMs, args=(300,)) for o in objs]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    assert 0.29 <= elapsed < 0.9, elapsed


def test_sleep_negative_is_zero():
    start = time.monotonic()
    varnok2.TaskChain().SleepMs(-5)
    assert time.monotonic() - start < 0.1


def test_calls_on_different_threads_keep_their_own_logs():
    errors = []

    def work(i):
        log = varnok2.Log()
        for j in range(300):
            log.LogInt("n", j)
        if log.LastErrorText.count("\r\n") != 302:
            errors.append(i)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


def test_one_object_shared_by_threads_is_serialised():
    log = varnok2.Log()

    def work():
        for _ in range(500):
            log.LogInfo("x")

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert log.LastErrorText.split("\r\n").count("  x") == 2000
