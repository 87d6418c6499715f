"""A first program: writes a log of its own, reads the process-wide settings
and runs a task chain on the library's thread pool.

Run it with the installed module (venv/bin/pip install .), from any directory:
    venv/bin/python examples/first.py
or against a build tree with
    VARNOK_BUILD_DIR=build /usr/bin/python3 examples/first.py
(tools/example.sh builds the module and does this for you).
"""
import os
import sys

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402


def main() -> None:
    # Every object keeps a log of its latest call; a Log object keeps one of
    # the program's own, which grows until Clear.
    log = varnok2.Log()
    log.Clear("FirstProgram")
    log.EnterContext("greeting")
    log.LogInfo("Hello from varnok2")
    log.LogData("module version", log.Version)
    log.LogInt("answer", 42)
    log.LeaveContext()
    print(log.LastErrorText)

    # Settings of the whole process are properties of Global.
    settings = varnok2.Global()
    print("Thread pool size:", settings.MaxThreads)
    print("ANSI code page:  ", settings.AnsiCodePage)

    # A task chain runs on the thread pool; tasks made from Python carry no
    # work of their own, so the chain stops at its first task.
    chain = varnok2.TaskChain()
    chain.Append(varnok2.Task())
    chain.Run()
    chain.Wait(5000)
    # Each method call leaves its own record, starting with the call's header.
    print(chain.LastErrorText)
    status = chain.Status
    assert status == "aborted", status
    print(f"Task chain status: {status}. That is the expected result: a Task made from Python"
          " carries no work, so the pool stops the chain at its first task; the methods a"
          " Python program calls run on its own thread.")
    settings.FinalizeThreadPool()


if __name__ == "__main__":
    main()
