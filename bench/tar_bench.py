"""Tar and untar a source tree through the Tar type beside GNU tar (the
program a Python user would run) and Python's tarfile, alternately in one
process, five rounds per line; prints the median times and the median ratio
ours / anchor as a speed (above 1 is faster).

    /usr/bin/python3 bench/tar_bench.py [build-dir] [source-tree]
The tree defaults to the repository's src/ folder.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
TREE = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "src")
sys.path.insert(0, os.path.join(BUILD, "python"))
import varnok2  # noqa: E402


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def tree_stats(root):
    files = size = 0
    for dirpath, _dirs, names in os.walk(root):
        for n in names:
            files += 1
            size += os.path.getsize(os.path.join(dirpath, n))
    return files, size


def row(what, anchor, ours, theirs, rounds=5):
    ratios, to, tt = [], [], []
    for _ in range(rounds):
        a = timed(ours)
        b = timed(theirs)
        ratios.append(b / a)
        to.append(a)
        tt.append(b)
    print(f"{what:18} vs {anchor:12} ours {statistics.median(to) * 1e3:8.1f} ms  "
          f"{anchor:12} {statistics.median(tt) * 1e3:8.1f} ms  ours/anchor "
          f"{statistics.median(ratios):5.2f}")


def main():
    tree = os.path.abspath(TREE)
    files, size = tree_stats(tree)
    print(f"== tree {tree}: {files} files, {size} bytes")
    work = tempfile.mkdtemp(prefix="tarbench")
    try:
        ours_tar = os.path.join(work, "ours.tar")
        gnu_tar = os.path.join(work, "gnu.tar")
        py_tar = os.path.join(work, "py.tar")

        def ours_write(path=ours_tar, method="WriteTar"):
            t = varnok2.Tar()
            t.AddDirRoot(tree)
            assert getattr(t, method)(path), t.LastErrorText

        def gnu_write(path=gnu_tar, flag=""):
            subprocess.run(["tar", "-c" + flag + "f", path, "-C", tree, "."], check=True)

        def py_write(path=py_tar, mode="w"):
            with tarfile.open(path, mode, format=tarfile.GNU_FORMAT) as tf:
                tf.add(tree, ".")

        row("tar", "GNU tar", ours_write, gnu_write)
        row("tar", "tarfile", ours_write, py_write)
        row("tar.gz", "GNU tar -z", lambda: ours_write(ours_tar + ".gz", "WriteTarGz"),
            lambda: gnu_write(gnu_tar + ".gz", "z"))
        row("tar.gz", "tarfile", lambda: ours_write(ours_tar + ".gz", "WriteTarGz"),
            lambda: py_write(py_tar + ".gz", "w:gz"), rounds=3)

        counter = [0]

        def fresh(name):
            # A new directory per run: clearing the last one is not timed.
            counter[0] += 1
            d = os.path.join(work, f"{name}{counter[0]}")
            os.mkdir(d)
            return d

        def ours_read(arc=gnu_tar, method="Untar"):
            t = varnok2.Tar()
            t.UntarFromDir = fresh("x_ours")
            r = getattr(t, method)(arc)
            assert r is True or r > 0, t.LastErrorText

        def gnu_read(arc=gnu_tar):
            subprocess.run(["tar", "-xf", arc, "-C", fresh("x_gnu")], check=True)

        def py_read(arc=gnu_tar):
            with tarfile.open(arc) as tf:
                tf.extractall(fresh("x_py"))

        row("untar", "GNU tar", ours_read, gnu_read)
        row("untar", "tarfile", ours_read, py_read)
        row("untar .tar.gz", "GNU tar -z", lambda: ours_read(gnu_tar + ".gz", "UntarGz"),
            lambda: gnu_read(gnu_tar + ".gz"))
        row("untar .tar.gz", "tarfile", lambda: ours_read(gnu_tar + ".gz", "UntarGz"),
            lambda: py_read(gnu_tar + ".gz"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
