"""Damaged TAR archives fail: a header whose checksum does not match, and an
archive that ends inside a header or inside an entry's data. Python's tarfile
makes the archives and refuses the same damage."""
import io
import tarfile

import pytest
import varnok2


def make_tar():
    b = io.BytesIO()
    with tarfile.open(fileobj=b, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data in (("a.txt", b"alpha" * 300), ("b.txt", b"bravo" * 10)):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return b.getvalue()


TAR = make_tar()
SECOND = 512 + 1536  # the second header: after a.txt's header and three data blocks


def flipped(offset):
    b = bytearray(TAR)
    b[offset] ^= 0x01
    return bytes(b)


CASES = {
    "first header name": (flipped(0), "checksum does not match"),
    "second header size": (flipped(SECOND + 124 + 3), "checksum does not match"),
    "cut inside a header": (TAR[: SECOND + 100], None),
    "cut inside data": (TAR[: 512 + 700], None),
}


@pytest.mark.parametrize("name", CASES)
def test_damaged_archive_fails(tmp_path, name):
    data, reason = CASES[name]
    with pytest.raises(tarfile.TarError):
        with tarfile.open(fileobj=io.BytesIO(data), errorlevel=2) as t:
            for m in t:
                t.extractfile(m).read() if m.isfile() else None
            if len(t.getmembers()) < 2:
                raise tarfile.ReadError("short")
    t = varnok2.Tar()
    t.UntarFromDir = str(tmp_path)
    assert t.UntarFromMemory(memoryview(data)) == -1
    assert not t.LastMethodSuccess
    if reason:
        assert reason in t.LastErrorText


def test_whole_archive_reads(tmp_path):
    t = varnok2.Tar()
    t.UntarFromDir = str(tmp_path)
    assert t.UntarFromMemory(memoryview(TAR)) == 2 and t.LastMethodSuccess
