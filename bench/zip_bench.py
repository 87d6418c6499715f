#!/usr/bin/env python3
"""Zips and unzips a source tree of several thousand files with the Zip type,
beside `zip -r -6` / `unzip -q` and Python's zipfile (level 6), the three
alternating in each round (five rounds; three, on one copy of the tree, with
--quick); medians. The rows of archives give our size as a share of the
anchor's; the unzipped trees are checked once to hold the same files.

    /usr/bin/python3 bench/zip_bench.py [build-dir] [--pairs N] [--quick]
"""
import os
import shutil
import statistics
import subprocess
import tempfile
import zipfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

ROOT = benchlib.ROOT
PAIRS = benchlib.option("--pairs", 3 if benchlib.QUICK else 5)
COPIES = 1 if benchlib.QUICK else 4


def make_tree(dest, copies=COPIES):
    for i in range(copies):
        for part in ("src", "tests", "bench", "tools"):
            shutil.copytree(os.path.join(ROOT, part), os.path.join(dest, f"copy{i}", part),
                            ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
    n = sum(len(f) for _, _, f in os.walk(dest))
    size = sum(os.path.getsize(os.path.join(r, x)) for r, _, fs in os.walk(dest) for x in fs)
    return n, size


def ours_zip(tree, out):
    z = varnok2.Zip()
    z.NewZip(out)
    z.AppendFromDir = tree
    assert z.AppendFiles("*", True), z.LastErrorText
    assert z.WriteZipAndClose(), z.LastErrorText


def zip_tool(tree, out):
    subprocess.run(["zip", "-q", "-r", "-6", out, "."], cwd=tree, check=True)


def zipfile_zip(tree, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as zf:
        for root, dirs, files in os.walk(tree):
            dirs.sort()
            for f in sorted(files):
                p = os.path.join(root, f)
                zf.write(p, os.path.relpath(p, tree))


def ours_unzip(archive, dest):
    z = varnok2.Zip()
    assert z.OpenZip(archive), z.LastErrorText
    assert z.Unzip(dest) > 0, z.LastErrorText


def unzip_tool(archive, dest):
    subprocess.run(["unzip", "-q", "-o", archive, "-d", dest], check=True)


def zipfile_unzip(archive, dest):
    with zipfile.ZipFile(archive) as zf:
        zf.extractall(dest)


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root) for n in names)


def rows():
    work = tempfile.mkdtemp(prefix="zipbench_")
    try:
        tree = os.path.join(work, "tree")
        os.makedirs(tree)
        nfiles, size = make_tree(tree)
        zippers = {"ours": ours_zip, "zip -r -6": zip_tool, "zipfile": zipfile_zip}
        unzippers = {"ours": ours_unzip, "unzip -q": unzip_tool, "zipfile": zipfile_unzip}
        times = {("zip", k): [] for k in zippers}
        times.update({("unzip", k): [] for k in unzippers})
        sizes = {}
        reference = os.path.join(work, "ref.zip")
        zip_tool(tree, reference)
        for name, fn in unzippers.items():
            dest = os.path.join(work, "check", name)
            os.makedirs(dest)
            fn(reference, dest)
            assert files_under(dest) == files_under(tree), name
        shutil.rmtree(os.path.join(work, "check"))
        for _ in range(PAIRS):
            for name, fn in zippers.items():
                out = os.path.join(work, "out.zip")
                if os.path.exists(out):
                    os.remove(out)
                times[("zip", name)].append(benchlib.timed(lambda: fn(tree, out)))
                sizes[name] = os.path.getsize(out)
            for name, fn in unzippers.items():
                dest = os.path.join(work, "x")
                shutil.rmtree(dest, ignore_errors=True)
                os.makedirs(dest)
                times[("unzip", name)].append(benchlib.timed(lambda: fn(reference, dest)))
        label = "%d files" % nfiles
        for op, method, anchors in (("zip", "AppendFiles+WriteZipAndClose", ["zip -r -6", "zipfile"]),
                                    ("unzip", "Unzip", ["unzip -q", "zipfile"])):
            ours = statistics.median(times[(op, "ours")])
            for a in anchors:
                share = ", out %d%%" % round(100 * sizes["ours"] / sizes[a]) if op == "zip" else ""
                yield ("%s vs %s, %s%s" % (method, a, label, share), size, ours,
                       statistics.median(times[(op, a)]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    benchlib.main("archive", rows)
