#!/usr/bin/env python3
"""Tar and untar a source tree through the Tar type beside GNU tar (the
program a Python user would run, so its start-up counts) and Python's tarfile,
alternately in one process, medians of five rounds per line (three with
--quick). Each archive written is checked once to list the same members.

    /usr/bin/python3 bench/tar_bench.py [build-dir] [source-tree] [--quick]
The tree defaults to the repository's src/ folder.
"""
import os
import shutil
import subprocess
import tarfile
import tempfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

TREE = benchlib.ARGS[1] if len(benchlib.ARGS) > 1 else os.path.join(benchlib.ROOT, "src")
ROUNDS = 3 if benchlib.QUICK else 5


def tree_stats(root):
    files = size = 0
    for dirpath, _dirs, names in os.walk(root):
        for n in names:
            files += 1
            size += os.path.getsize(os.path.join(dirpath, n))
    return files, size


def members(path):
    with tarfile.open(path) as tf:
        return sorted(os.path.normpath(m.name) for m in tf.getmembers() if m.isfile())


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root) for n in names)


def rows():
    tree = os.path.abspath(TREE)
    files, size = tree_stats(tree)
    label = "%d files" % files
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

        def line(what, ours, anchor):
            return ("%s, %s" % (what, label), size, *benchlib.pairs(ours, anchor, ROUNDS))

        ours_write()
        gnu_write()
        assert members(ours_tar) == members(gnu_tar)
        yield line("WriteTar vs tar -c", ours_write, gnu_write)
        yield line("WriteTar vs tarfile", ours_write, py_write)
        yield line("WriteTarGz vs tar -cz", lambda: ours_write(ours_tar + ".gz", "WriteTarGz"),
                   lambda: gnu_write(gnu_tar + ".gz", "z"))
        assert members(ours_tar + ".gz") == members(gnu_tar + ".gz")
        yield line("WriteTarGz vs tarfile w:gz", lambda: ours_write(ours_tar + ".gz", "WriteTarGz"),
                   lambda: py_write(py_tar + ".gz", "w:gz"))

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
            return t.UntarFromDir

        def gnu_read(arc=gnu_tar):
            d = fresh("x_gnu")
            subprocess.run(["tar", "-xf", arc, "-C", d], check=True)
            return d

        def py_read(arc=gnu_tar):
            with tarfile.open(arc) as tf:
                tf.extractall(fresh("x_py"))

        assert files_under(ours_read()) == files_under(gnu_read())
        yield line("Untar vs tar -x", ours_read, gnu_read)
        yield line("Untar vs tarfile extractall", ours_read, py_read)
        yield line("UntarGz vs tar -xz", lambda: ours_read(gnu_tar + ".gz", "UntarGz"),
                   lambda: gnu_read(gnu_tar + ".gz"))
        yield line("UntarGz vs tarfile extractall", lambda: ours_read(gnu_tar + ".gz", "UntarGz"),
                   lambda: py_read(gnu_tar + ".gz"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    benchlib.main("archive", rows)
