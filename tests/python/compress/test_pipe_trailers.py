"""A compressed file read from a pipe is checked as fully as one read from a
regular file: a gzip member's trailer (CRC-32, ISIZE), a bzip2 stream's CRCs
and its end, a ZIP member's CRC-32. Python's gzip, bz2, tarfile and zipfile
make the fixtures; a damaged or missing check fails the call with its reason
in LastErrorText, whether the source is a FIFO or a file."""
import bz2
import gzip
import io
import os
import tarfile
import threading
import zipfile

import pytest
import varnok2

BODY = b"".join(b"line %d of a piped archive\n" % i for i in range(3000))


def tar_bytes():
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as t:
        info = tarfile.TarInfo("a.txt")
        info.size = len(BODY)
        info.mtime = 1700000000
        t.addfile(info, io.BytesIO(BODY))
    return buf.getvalue()


TAR = tar_bytes()
GZ_TAR = gzip.compress(TAR, mtime=0)
GZ_BODY = gzip.compress(BODY, mtime=0)
BZ_TAR = bz2.compress(TAR)
BZ_BODY = bz2.compress(BODY)


def flip(blob, at):
    b = bytearray(blob)
    b[at] ^= 0x01
    return bytes(b)


def zip_bytes(bad_crc=False):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", BODY)
    blob = bytearray(buf.getvalue())
    if bad_crc:
        # The CRC-32 in the local header and in the central directory.
        crc = zipfile.ZipFile(io.BytesIO(bytes(blob))).getinfo("a.txt").CRC.to_bytes(4, "little")
        bad = (int.from_bytes(crc, "little") ^ 1).to_bytes(4, "little")
        blob = bytearray(bytes(blob).replace(crc, bad))
    return bytes(blob)


# The damaged forms of a gzip member: its trailer wrong or missing.
def gz_damage(blob):
    return {
        "crc32": flip(blob, len(blob) - 8),
        "isize": flip(blob, len(blob) - 4),
        "no trailer": blob[:-8],
        "half a trailer": blob[:-3],
    }


def bz_damage(blob):
    # Byte 10 is the first block's CRC (after "BZh9" and the block magic);
    # the stream's combined CRC ends a bit or more before the last byte.
    return {"block crc": flip(blob, 10), "stream crc": flip(blob, len(blob) - 2),
            "cut end": blob[:-6]}


def untar_gz(path, out):
    t = varnok2.Tar()
    t.UntarFromDir = out
    return t.UntarGz(path), t.LastErrorText, lambda: open(os.path.join(out, "a.txt"), "rb").read()


def gzip_untar(path, out):
    g = varnok2.Gzip()
    return g.UnTarGz(path, out, True), g.LastErrorText, lambda: open(os.path.join(out, "a.txt"), "rb").read()


def untar_bz2(path, out):
    t = varnok2.Tar()
    t.UntarFromDir = out
    return t.UntarBz2(path), t.LastErrorText, lambda: open(os.path.join(out, "a.txt"), "rb").read()


def to_file(cls):
    def run(path, out):
        c = getattr(varnok2, cls)()
        dest = os.path.join(out, "a.txt")
        return c.UncompressFile(path, dest), c.LastErrorText, lambda: open(dest, "rb").read()
    return run


def to_mem(cls):
    def run(path, out):
        c = getattr(varnok2, cls)()
        data = c.UncompressFileToMem(path)
        return c.LastMethodSuccess, c.LastErrorText, lambda: bytes(data)
    return run


def unzip(path, out):
    z = varnok2.Zip()
    if not z.OpenZip(path):
        return False, z.LastErrorText, None
    n = z.Unzip(out)
    return n == 1, z.LastErrorText, lambda: open(os.path.join(out, "a.txt"), "rb").read()


GZ_REASONS = ("CRC-32 of the gzip member", "length in the gzip trailer", "prior to CRC32 and ISIZE")
BZ_REASONS = ("CRC", "ends before")
BOTH = ("fifo", "file")

READERS = [
    # name, the call, the whole fixture, its damaged forms, the reasons a
    # damaged one may give, the sources (a ZIP is read from its end, which a
    # pipe has not: Python's zipfile refuses one too)
    ("Tar.UntarGz", untar_gz, GZ_TAR, gz_damage(GZ_TAR), GZ_REASONS, BOTH),
    ("Gzip.UnTarGz", gzip_untar, GZ_TAR, gz_damage(GZ_TAR), GZ_REASONS, BOTH),
    ("Gzip.UncompressFile", to_file("Gzip"), GZ_BODY, gz_damage(GZ_BODY), GZ_REASONS, BOTH),
    ("Gzip.UncompressFileToMem", to_mem("Gzip"), GZ_BODY, gz_damage(GZ_BODY), GZ_REASONS, BOTH),
    ("Tar.UntarBz2", untar_bz2, BZ_TAR, bz_damage(BZ_TAR), BZ_REASONS, BOTH),
    ("Bz2.UncompressFile", to_file("Bz2"), BZ_BODY, bz_damage(BZ_BODY), BZ_REASONS, BOTH),
    ("Bz2.UncompressFileToMem", to_mem("Bz2"), BZ_BODY, bz_damage(BZ_BODY), BZ_REASONS, BOTH),
    ("Zip.Unzip", unzip, zip_bytes(), {"crc32": zip_bytes(bad_crc=True)}, ("CRC",), ("file",)),
]

CASES = [
    pytest.param(call, blob, damage, reasons, source,
                 id="%s-%s-%s" % (name, damage or "whole", source))
    for name, call, whole, damaged, reasons, sources in READERS
    for damage, blob in [(None, whole)] + sorted(damaged.items())
    for source in sources
]


def run_from(tmp_path, source, blob, call):
    path = str(tmp_path / "in")
    out = str(tmp_path / "out")
    os.makedirs(out)
    feeder = None
    if source == "fifo":
        os.mkfifo(path)

        def feed():
            try:
                with open(path, "wb") as f:
                    f.write(blob)
            except BrokenPipeError:
                pass  # the reader stopped early: what it said is judged

        feeder = threading.Thread(target=feed)
        feeder.start()
    else:
        with open(path, "wb") as f:
            f.write(blob)
    try:
        return call(path, out)
    finally:
        if feeder:
            # A reader that never opened the FIFO leaves the feeder waiting.
            if feeder.is_alive():
                try:
                    os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
                except OSError:
                    pass
            feeder.join()


@pytest.mark.parametrize("call,blob,damage,reasons,source", CASES)
def test_a_piped_source_is_checked_as_a_file_is(tmp_path, call, blob, damage, reasons, source):
    ok, log, got = run_from(tmp_path, source, blob, call)
    if damage is None:
        assert ok, log
        assert got() == BODY, log
    else:
        assert not ok, log
        assert any(r in log for r in reasons), log


# A tar stream ends inside its gzip member, and the untar reads nothing past it: what follows (a
# writer's zero padding, a second member) is left unread, so a pipe, which cannot give read bytes
# back, extracts what a file does.
@pytest.mark.parametrize("source", BOTH)
@pytest.mark.parametrize("after", [b"\0" * 512, gzip.compress(b"a second member", mtime=0)],
                         ids=["zero padding", "a second member"])
@pytest.mark.parametrize("call", [untar_gz, gzip_untar], ids=["Tar.UntarGz", "Gzip.UnTarGz"])
def test_what_follows_a_tar_gz_member_is_left_unread(tmp_path, call, after, source):
    ok, log, got = run_from(tmp_path, source, GZ_TAR + after, call)
    assert ok, log
    assert got() == BODY, log
