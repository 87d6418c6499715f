"""Zips and unzips a source tree of several thousand files with the Zip type,
beside `zip -r -6` / `unzip -q` and Python's zipfile (level 6), alternating
the three in one process; prints the median times and the ratios anchor /
ours (above 1: ours is faster).

    /usr/bin/python3 bench/zip_bench.py [build-dir] [--pairs N]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = [a for a in sys.argv[1:] if not a.startswith("--")]
BUILD = args[0] if args else os.path.join(ROOT, "build")
PAIRS = int(sys.argv[sys.argv.index("--pairs") + 1]) if "--pairs" in sys.argv else 5
sys.path.insert(0, os.path.join(BUILD, "python"))
import varnok2  # noqa: E402


def make_tree(dest, copies=4):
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


def timed(fn, *a):
    t = time.perf_counter()
    fn(*a)
    return time.perf_counter() - t


def main():
    work = tempfile.mkdtemp(prefix="zipbench_")
    try:
        tree = os.path.join(work, "tree")
        os.makedirs(tree)
        nfiles, size = make_tree(tree)
        print(f"tree: {nfiles} files, {size / 1e6:.1f} MB; {PAIRS} rounds, alternating")
        zippers = {"ours": ours_zip, "zip -r -6": zip_tool, "zipfile": zipfile_zip}
        unzippers = {"ours": ours_unzip, "unzip -q": unzip_tool, "zipfile": zipfile_unzip}
        times = {("zip", k): [] for k in zippers}
        times.update({("unzip", k): [] for k in unzippers})
        sizes = {}
        reference = os.path.join(work, "ref.zip")
        zip_tool(tree, reference)
        for _ in range(PAIRS):
            for name, fn in zippers.items():
                out = os.path.join(work, "out.zip")
                if os.path.exists(out):
                    os.remove(out)
                times[("zip", name)].append(timed(fn, tree, out))
                sizes[name] = os.path.getsize(out)
            for name, fn in unzippers.items():
                dest = os.path.join(work, "x")
                shutil.rmtree(dest, ignore_errors=True)
                os.makedirs(dest)
                times[("unzip", name)].append(timed(fn, reference, dest))
        for op, anchors in (("zip", ["zip -r -6", "zipfile"]), ("unzip", ["unzip -q", "zipfile"])):
            ours = statistics.median(times[(op, "ours")])
            line = f"{op:6s} ours {ours * 1000:8.1f} ms"
            for a in anchors:
                t = statistics.median(times[(op, a)])
                line += f" | {a} {t * 1000:8.1f} ms ratio {t / ours:5.2f}"
            print(line)
        print("archive sizes: " + ", ".join(f"{k} {v / 1e6:.2f} MB" for k, v in sizes.items()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
