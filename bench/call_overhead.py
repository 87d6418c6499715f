"""The cost of one call through the binding frame, beside a plain Python
method call.

    VARNOK_BUILD_DIR=build /usr/bin/python3 bench/call_overhead.py

Task.Wait(1) on a new task is a method that does no work: it converts one
integer argument, releases the interpreter lock, takes the object's lock,
clears the log and writes the method header (six entries), logs the task
status and "Failed.", and returns False. Task.Cancel() is the same without an
argument. Log.LogInfo("x") is a text argument with one log entry and no
header. Task.RemoveProgressInfo(-1) is the frame alone: an integer
argument, the lock released and re-taken, one small lock inside, no log.
Task.StatusInt is a property read (no lock release).
"""
import os
import sys
import timeit

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ.get("VARNOK_BUILD_DIR") or os.path.join(_ROOT, "build"),
                                "python"))

import varnok2  # noqa: E402


class Plain:
    def wait(self, ms):
        return False


def per_call_ns(stmt, env, number=200000, repeat=5):
    return min(timeit.repeat(stmt, globals=env, number=number, repeat=repeat)) / number * 1e9


def main():
    env = {"task": varnok2.Task(), "plain": Plain(), "log": varnok2.Log()}
    rows = [
        ("plain Python method call    plain.wait(1)", "plain.wait(1)"),
        ("frame: Task.RemoveProgressInfo(-1) (no log)", "task.RemoveProgressInfo(-1)"),
        ("frame: Task.Wait(1)         (header, int arg)", "task.Wait(1)"),
        ("frame: Task.Cancel()        (header, no arg)", "task.Cancel()"),
        ("frame: Task.StatusInt       (property)", "task.StatusInt"),
    ]
    for label, stmt in rows:
        print(f"{label:50s} {per_call_ns(stmt, env):8.0f} ns")
    env["log"].Clear("bench")
    # LogInfo accumulates; stay under the 10,000-entry cap of a context, where
    # further entries are dropped.
    ns = per_call_ns('log.LogInfo("x")', env, number=9000, repeat=1)
    label = 'frame: Log.LogInfo("x")     (str arg, 1 entry)'
    print(f"{label:50s} {ns:8.0f} ns")


if __name__ == "__main__":
    main()
