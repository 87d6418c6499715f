"""A source tree shared by the TAR tests, and a snapshot of extracted trees."""
import os

# Paths chosen so that every write format can hold them: a 300-byte path
# (long-name or PAX header), a 150-byte path that ustar splits, a 100-byte
# name that fills the name field, empty files, a script and a nested tree.
LONG_DIR = "c" * 99
FILES = {
    "a.txt": b"hello\n",
    "empty": b"",
    "run.sh": b"#!/bin/sh\necho hi\n",
    "sub/one.bin": bytes(range(256)) * 2,
    "sub/deep/513.bin": b"x" * 513,
    "sub/deep/big.bin": os.urandom(200_000),
    "n" * 100: b"name field full",
    LONG_DIR + "/" + "g" * 50: b"split by ustar",
    LONG_DIR + "/" + "f" * 200: b"three hundred bytes of path",
    "emptydir/": None,
}


def make_tree(root):
    mtime = 1_600_000_000
    for i, (rel, data) in enumerate(sorted(FILES.items())):
        path = os.path.join(root, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime + i, mtime + i))
    return root


def tree_snapshot(root, times=True):
    """{relative path: (kind, bytes or None, mtime)} of everything under root."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            rel = os.path.relpath(os.path.join(dirpath, d), root)
            out[rel + "/"] = ("dir", None, None)
        for f in filenames:
            full = os.path.join(dirpath, f)
            rel = os.path.relpath(full, root)
            with open(full, "rb") as fh:
                data = fh.read()
            out[rel] = ("file", data, int(os.stat(full).st_mtime) if times else None)
    return out

