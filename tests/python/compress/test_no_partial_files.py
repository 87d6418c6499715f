"""A method that writes a file and fails leaves no partial file: the output is
written beside its target and moved into place only on success, so an existing
target keeps its bytes. Python's gzip/bz2 and the compress program make the
data."""
import bz2
import gzip
import os
import subprocess

import pytest
import varnok2

PLAIN = b"".join(b"line %d of a file that fails half way\n" % i for i in range(20000))
GZ = gzip.compress(PLAIN)
BZ = bz2.compress(PLAIN)
Z = subprocess.run(["compress", "-c", "-f"], input=PLAIN, capture_output=True, timeout=60).stdout


def mv(b):
    return memoryview(b)


def from_file(data):
    def call(obj, method, tmp_path, out):
        src = tmp_path / "in.cmp"
        src.write_bytes(data)
        return getattr(obj, method)(str(src), str(out))
    return call


def from_memory(data):
    def call(obj, method, tmp_path, out):
        return getattr(obj, method)(mv(data), str(out))
    return call


CASES = {
    "Gzip.UncompressFile": (varnok2.Gzip, "UncompressFile", from_file, GZ),
    "Gzip.UncompressMemToFile": (varnok2.Gzip, "UncompressMemToFile", from_memory, GZ),
    "Bz2.UncompressFile": (varnok2.Bz2, "UncompressFile", from_file, BZ),
    "Bz2.UncompressMemToFile": (varnok2.Bz2, "UncompressMemToFile", from_memory, BZ),
    "UnixCompress.UncompressFile": (varnok2.UnixCompress, "UncompressFile", from_file, Z),
    "UnixCompress.UncompressMemToFile": (varnok2.UnixCompress, "UncompressMemToFile",
                                         from_memory, Z),
}


def damaged(data):
    # Whole headers, then data that stops or turns to junk part way.
    cut = bytearray(data[: len(data) * 2 // 3])
    cut[len(cut) // 2:] = b"\xff" * (len(cut) - len(cut) // 2)
    return bytes(cut)


@pytest.mark.parametrize("name", CASES)
@pytest.mark.parametrize("existing", [False, True])
def test_failure_leaves_no_partial_file(tmp_path, name, existing):
    cls, method, how, data = CASES[name]
    out = tmp_path / "out.bin"
    if existing:
        out.write_bytes(b"kept as it was")
    obj = cls()
    ok = how(damaged(data))(obj, method, tmp_path, out)
    assert not ok and not obj.LastMethodSuccess
    if existing:
        assert out.read_bytes() == b"kept as it was"
    else:
        assert not out.exists()
    left = {"out.bin"} if existing else set()
    if how is from_file:
        left.add("in.cmp")
    assert set(os.listdir(tmp_path)) == left  # no temporary file stays beside it
    # The same call on whole data writes the whole file in its place.
    assert how(data)(obj, method, tmp_path, out)
    assert out.read_bytes() == PLAIN
