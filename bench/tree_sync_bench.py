#!/usr/bin/env python3
"""Zip.Unzip of 1,600 files of 2 KB over an existing tree of the same names, on a small ext4
file system on a loop device (made and mounted here, as root), beside a Python extract with
the same crash guarantee: every file written beside its name, one syncfs of that file
system, then every rename; the two alternating, the old tree laid down again (and synced)
before each run. A second row extracts into an empty folder, where neither side syncs, beside
zipfile's extractall. Both sides' trees are checked once to hold the archive's bytes.

The depth rows extract the same 1,600 files into an empty folder with their folders at depth
1, 8 and 24 (a chain of folders above the 40 that hold the files): Unzip and Untar beside
zipfile's and tarfile's extractall, alternating in this process; or, with --before (a build
directory whose python/ holds the module of another build: the build before a change), Unzip
beside that build's. The two modules cannot share one interpreter: each then runs in a child
of its own that stays up for the whole row and times only the Unzip call, the parent laying
down the empty folder (and syncing) before every run.

    /usr/bin/python3 bench/tree_sync_bench.py [build-dir] [--pairs N] [--quick] [--before DIR]
"""
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

import benchlib
import varnok2  # noqa: E402  (found through benchlib's path)

sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "python", "fileio"))
import loop_ext4  # noqa: E402

PAIRS = benchlib.option("--pairs", 3 if benchlib.QUICK else 7)
FILES = 1600
SIZE = 2048
DIRS = 40
DEPTHS = (1, 8, 24)
BEFORE = sys.argv[sys.argv.index("--before") + 1] if "--before" in sys.argv[:-1] else None


def names(depth=1):
    above = "".join("p%02d/" % k for k in range(depth - 1))
    return [above + "d%02d/f%04d.txt" % (i % DIRS, i) for i in range(FILES)]


def content(seed, depth=1):
    """Text-like bytes, different for every file and seed."""
    out = {}
    for i, n in enumerate(names(depth)):
        line = ("%s %d %d " % (n, seed, i)).encode() * 8
        out[n] = (line + os.urandom(SIZE // 4).hex().encode())[:SIZE]
    return out


def archive(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as zf:
        for n, data in files.items():
            zf.writestr(n, data)
    return buf.getvalue()


def tar_archive(files):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tf:
        for n, data in files.items():
            info = tarfile.TarInfo(n)
            info.size = len(data)
            tf.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def lay_tree(root, files):
    shutil.rmtree(root, ignore_errors=True)
    loop_ext4.lay_down(root, files)


def ours(zip_path, dest):
    z = varnok2.Zip()
    assert z.OpenZip(zip_path), z.LastErrorText
    assert z.Unzip(dest) == FILES, z.LastErrorText


def python_extract(zip_path, dest):
    """Every file beside its name, one syncfs, then every rename."""
    staged = []
    with zipfile.ZipFile(zip_path) as zf:
        for info in zf.infolist():
            target = os.path.join(dest, info.filename)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            temp = os.path.join(os.path.dirname(target), "." + os.path.basename(target) + ".part")
            with open(temp, "xb") as f:
                f.write(zf.read(info))
            staged.append((temp, target))
    loop_ext4.syncfs(dest)
    for temp, target in staged:
        os.replace(temp, target)


def zipfile_extract(zip_path, dest):
    with zipfile.ZipFile(zip_path) as zf:
        zf.extractall(dest)


def ours_untar(tar_path, dest):
    t = varnok2.Tar()
    t.UntarFromDir = dest
    assert t.Untar(tar_path) == FILES, t.LastErrorText


def tarfile_extract(tar_path, dest):
    with tarfile.open(tar_path) as tf:
        # The filter argument, where this Python has it, as the older ones extract.
        if hasattr(tarfile, "fully_trusted_filter"):
            tf.extractall(dest, filter="fully_trusted")
        else:
            tf.extractall(dest)


def tree_bytes(root):
    out = {}
    for d, _, fs in os.walk(root):
        for f in fs:
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = fh.read()
    return out


def timed_over(fn, zip_path, dest, old):
    """One run over the old tree (laid down and synced first, outside the time)."""
    lay_tree(dest, old)
    return benchlib.timed(lambda: fn(zip_path, dest))


def empty_folder(dest):
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    loop_ext4.syncfs(dest)


def timed_fresh(fn, zip_path, dest):
    empty_folder(dest)
    return benchlib.timed(lambda: fn(zip_path, dest))


class UnzipChild:
    """A child interpreter with one build's module, timing one Unzip per request."""

    def __init__(self, build):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), build, "--serve"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def timed(self, zip_path, dest):
        empty_folder(dest)
        self.proc.stdin.write("%s\t%s\n" % (zip_path, dest))
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the Unzip child ended")
        return float(line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(60)


def serve():
    """The child's side: one timed Unzip for each "zip<TAB>dest" line read."""
    for line in sys.stdin:
        zip_path, dest = line.rstrip("\n").split("\t")
        print(benchlib.timed(lambda: ours(zip_path, dest)), flush=True)


def depth_rows(work, mnt):
    """Fresh Unzip at each depth beside the build before (each in a child of its own), or
    Unzip and Untar beside zipfile's and tarfile's extractall, alternating in this process."""
    dest = os.path.join(mnt, "deep")
    for depth in DEPTHS:
        files = content(3, depth)
        zip_path = os.path.join(work, "depth%d.zip" % depth)
        with open(zip_path, "wb") as f:
            f.write(archive(files))
        timed_fresh(ours, zip_path, dest)
        assert tree_bytes(dest) == files
        if not BEFORE:
            ours_t, anchor_t = benchlib.pairs(lambda: timed_fresh(ours, zip_path, dest),
                                              lambda: timed_fresh(zipfile_extract, zip_path, dest),
                                              PAIRS, timer=benchlib.self_timed)
            yield ("Unzip into an empty folder at depth %d vs zipfile, %d files, ext4" %
                   (depth, FILES), FILES * SIZE, ours_t, anchor_t)
            tar_path = os.path.join(work, "depth%d.tar" % depth)
            with open(tar_path, "wb") as f:
                f.write(tar_archive(files))
            timed_fresh(ours_untar, tar_path, dest)
            assert tree_bytes(dest) == files
            ours_t, anchor_t = benchlib.pairs(lambda: timed_fresh(ours_untar, tar_path, dest),
                                              lambda: timed_fresh(tarfile_extract, tar_path, dest),
                                              PAIRS, timer=benchlib.self_timed)
            yield ("Untar into an empty folder at depth %d vs tarfile, %d files, ext4" %
                   (depth, FILES), FILES * SIZE, ours_t, anchor_t)
            continue
        children = [UnzipChild(benchlib.BUILD), UnzipChild(BEFORE)]
        try:
            ours_t, anchor_t = benchlib.pairs(lambda: children[0].timed(zip_path, dest),
                                              lambda: children[1].timed(zip_path, dest),
                                              PAIRS, timer=benchlib.self_timed)
        finally:
            for c in children:
                c.close()
        yield ("Unzip into an empty folder at depth %d vs the build before, %d files, ext4" %
               (depth, FILES), FILES * SIZE, ours_t, anchor_t)


def rows():
    reason = loop_ext4.why_not()
    if reason:
        raise benchlib.Skip(reason)
    work = tempfile.mkdtemp(prefix="treesync_")
    try:
        old, new = content(1), content(2)
        zip_path = os.path.join(work, "new.zip")
        with open(zip_path, "wb") as f:
            f.write(archive(new))
        with loop_ext4.Ext4Image(work, size_mb=256) as fs:
            dest = os.path.join(fs.mnt, "tree")
            for fn in (ours, python_extract):
                timed_over(fn, zip_path, dest, old)
                assert tree_bytes(dest) == new, fn.__name__
            over = benchlib.pairs(lambda: timed_over(ours, zip_path, dest, old),
                                  lambda: timed_over(python_extract, zip_path, dest, old), PAIRS,
                                  timer=benchlib.self_timed)
            fresh = benchlib.pairs(lambda: timed_fresh(ours, zip_path, dest),
                                   lambda: timed_fresh(zipfile_extract, zip_path, dest), PAIRS,
                                   timer=benchlib.self_timed)
            total = FILES * SIZE
            yield ("Unzip over a tree vs beside+syncfs+rename, %d files, ext4" % FILES,
                   total) + over
            yield ("Unzip into an empty folder vs zipfile extractall, %d files, ext4" % FILES,
                   total) + fresh
            yield from depth_rows(work, fs.mnt)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if "--serve" in sys.argv:
        serve()
    else:
        benchlib.main("archive", rows)
