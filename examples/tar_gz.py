"""Archives a directory tree as .tar.gz and reads it back with Python's tarfile.

    venv/bin/python examples/tar_gz.py
"""
import os
import sys
import tarfile
import tempfile

if os.environ.get("VARNOK_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["VARNOK_BUILD_DIR"]), "python"))

import varnok2  # noqa: E402

TREE = {"notes.txt": b"first notes\n", "sub/deeper/table.csv": b"a,b\n1,2\n",
        "sub/empty.bin": b""}


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "project")
        for rel, data in TREE.items():
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            with open(os.path.join(src, rel), "wb") as f:
                f.write(data)

        t = varnok2.Tar()
        assert t.AddDirRoot(src), t.LastErrorText
        out = os.path.join(tmp, "project.tar.gz")
        assert t.WriteTarGz(out), t.LastErrorText

        with tarfile.open(out, "r:gz") as tf:
            files = {m.name: m for m in tf.getmembers() if m.isfile()}
            for rel, data in TREE.items():
                name = rel
                assert name in files, f"{name} missing from {sorted(files)}"
                extracted = tf.extractfile(files[name])
                assert extracted is not None and extracted.read() == data
        print(f"tarfile read {len(TREE)} files of the .tar.gz")


if __name__ == "__main__":
    main()
