"""What the benchmark scripts share: the build directory and flags from the
command line, alternating timing, and the one row format.

A row is (name, size, ours, anchor[, unit]): the two sides' medians in seconds
(or in `unit`), `size` the input in bytes or a short text. The ratio printed is
anchor / ours, so ours / anchor as a speed: above 1, ours is faster.

Importing this module puts <build-dir>/python on sys.path, the build directory
being the first argument that is not a flag (or the value of one), by default
the checkout's build/.
"""
import gc
import os
import statistics
import sys
import time

VALUE_FLAGS = ("--only", "--pairs", "--mib", "--conns", "--rows", "--rounds", "--before")


def _positional(argv):
    out, skip = [], False
    for a in argv:
        if skip:
            skip = False
        elif a in VALUE_FLAGS:
            skip = True
        elif not a.startswith("--"):
            out.append(a)
    return out


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARGS = _positional(sys.argv[1:])
QUICK = "--quick" in sys.argv
BUILD = os.path.abspath(ARGS[0] if ARGS else os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(BUILD, "python"))


class Skip(Exception):
    """Raised by a script's rows() that cannot run on this machine (not root, a tool
    missing): the reason is named under the table and the run goes on."""


def option(flag, default):
    """The integer after `flag` on the command line, or `default`."""
    if flag in sys.argv[:-1]:
        return int(sys.argv[sys.argv.index(flag) + 1])
    return default


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def self_timed(fn):
    return fn()


def pairs(ours, anchor, n, timer=timed):
    """Runs the two sides alternately n times, ours first, collecting garbage
    before each run so that neither pays for the other's; returns the median
    time of each side. A side that times its own part (leaving out its set-up)
    returns its seconds, with timer=self_timed."""
    t_ours, t_anchor = [], []
    for _ in range(n):
        gc.collect()
        t_ours.append(timer(ours))
        gc.collect()
        t_anchor.append(timer(anchor))
    return statistics.median(t_ours), statistics.median(t_anchor)


def size_text(size):
    if isinstance(size, str):
        return size
    if not size:
        return "-"
    if size >= 1 << 20:
        return "%.0f MiB" % (size / (1 << 20)) if size >= 10 << 20 else "%.1f MiB" % (size / (1 << 20))
    if size >= 1 << 10:
        return "%.0f KiB" % (size / (1 << 10))
    return "%d B" % size


def value_text(v, unit):
    if unit != "s":
        return "%10.1f %s" % (v, unit)
    if v < 1e-3:
        return "%9.0f ns" % (v * 1e9) if v < 1e-6 else "%9.1f us" % (v * 1e6)
    return "%9.1f ms" % (v * 1e3) if v < 1 else "%10.3f s" % v


HEADER = "%-10s %-62s %9s %12s %12s %7s" % ("group", "row", "size", "ours", "anchor", "ratio")
LEGEND = ("ratio = anchor / ours in time, so ours / anchor as a speed (above 1: ours is faster;"
          " for a memory row, ours holds less); medians of alternating pairs")


def format_row(group, name, size, ours, anchor, unit="s"):
    return "%-10s %-62s %9s %12s %12s %7.2f" % (group, name, size_text(size), value_text(ours, unit),
                                                value_text(anchor, unit), anchor / ours)


def main(group, rows):
    """Prints the rows of one script as they come, in the one row format."""
    print(HEADER, flush=True)
    try:
        for r in rows():
            print(format_row(group, *r), flush=True)
    except Skip as e:
        print("skipped: %s" % e)
    print(LEGEND)
