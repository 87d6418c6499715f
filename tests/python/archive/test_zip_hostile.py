"""Hostile ZIP archives: overlapping entries (the overlapping-entry bomb), sizes
of 0xFFFFFFFF without a Zip64 field, a damaged CRC-32 on an empty entry, a
10 GiB declared entry read into memory, and archives whose directory does not
place them, which QuickAppend refuses to write into. The archives are built
here; Python's zipfile and Info-ZIP's unzip refuse the same damage where they
check it."""
import io
import os
import shutil
import struct
import subprocess
import sys
import textwrap
import zipfile
import zlib

import pytest
import varnok2


def local_header(name, crc, csize, usize, method=8, extra=b""):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, csize, usize,
                       len(name), len(extra)) + name + extra


def central_record(name, crc, csize, usize, offset, method=8, extra=b""):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 20, 0, method, 0, 0, crc, csize,
                       usize, len(name), len(extra), 0, 0, 0, 0, offset) + name + extra


def end_record(count, size, offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)


def archive(locals_, centrals):
    body = b"".join(locals_)
    cd = b"".join(centrals)
    return body + cd + end_record(len(centrals), len(cd), len(body))


PLAIN = bytes(1 << 20)
PACKED = zlib.compress(PLAIN, 9)[2:-4]
CRC = zlib.crc32(PLAIN)


def overlap_bomb(records=3000):
    lh = local_header(b"a", CRC, len(PACKED), len(PLAIN)) + PACKED
    cds = [central_record(b"e%d" % i, CRC, len(PACKED), len(PLAIN), 0) for i in range(records)]
    return archive([lh], cds)


def overlapping_ranges():
    # The second entry's local header lies inside the first entry's data.
    inner = local_header(b"b", CRC, len(PACKED), len(PLAIN)) + PACKED
    first = local_header(b"a", 0, len(inner), len(inner), method=0)
    data = first + inner
    cds = [central_record(b"a", zlib.crc32(inner), len(inner), len(inner), 0, method=0),
           central_record(b"b", CRC, len(PACKED), len(PLAIN), len(first))]
    return data + b"".join(cds) + end_record(2, sum(map(len, cds)), len(data))


def all_ffff():
    lh = local_header(b"a", CRC, len(PACKED), len(PLAIN)) + PACKED
    return archive([lh], [central_record(b"a", CRC, 0xFFFFFFFF, len(PLAIN), 0)])


def empty_with_crc():
    lh = local_header(b"empty.txt", 0x12345678, 0, 0, method=0)
    return archive([lh], [central_record(b"empty.txt", 0x12345678, 0, 0, 0, method=0)])


def open_zip(tmp_path, data):
    path = tmp_path / "hostile.zip"
    path.write_bytes(data)
    z = varnok2.Zip()
    return z, z.OpenZip(str(path)), path


@pytest.mark.parametrize("make", [overlap_bomb, overlapping_ranges])
def test_overlapping_entries_are_refused(tmp_path, make):
    z, ok, path = open_zip(tmp_path, make())
    assert not ok and not z.LastMethodSuccess
    assert "Entries overlap" in z.LastErrorText
    if shutil.which("unzip"):
        out = subprocess.run(["unzip", "-t", str(path)], capture_output=True, timeout=60)
        assert out.returncode != 0
    assert sorted(os.listdir(tmp_path)) == ["hostile.zip"]


def test_ffffffff_size_without_zip64_is_refused(tmp_path):
    z, ok, _ = open_zip(tmp_path, all_ffff())
    assert not ok
    assert "0xFFFFFFFF without a Zip64 field" in z.LastErrorText


def test_empty_entry_crc_is_checked(tmp_path):
    import zipfile
    data = empty_with_crc()
    z, ok, path = open_zip(tmp_path, data)
    assert ok
    with zipfile.ZipFile(path) as zf:
        with pytest.raises(zipfile.BadZipFile):
            zf.read("empty.txt")
    e = z.GetEntryByIndex(0)
    e.Inflate()
    assert not e.LastMethodSuccess
    assert "CRC-32 mismatch" in e.LastErrorText
    assert z.Unzip(str(tmp_path / "out")) == -1 and not z.LastMethodSuccess


# ---- appending in place onto archives whose directory does not place them

QA_OLD = {"a.txt": b"alpha\n" * 500, "b.bin": bytes(range(256)) * 20}
STUB = b"#!/bin/sh\necho self-extract\n"  # 27 bytes


def zipfile_bytes(entries=QA_OLD, prefix=b"", counted=False):
    """Python's zipfile's archive of `entries` after `prefix`. With `counted` its offsets count
    the prefix (zipfile appends so to a file that is not an archive: a self-extractor made
    properly); without, they do not (cat stub.sh a.zip)."""
    buf = io.BytesIO(prefix if counted else b"")
    buf.seek(0, 2)
    with zipfile.ZipFile(buf, "a" if counted else "w", zipfile.ZIP_DEFLATED) as zf:
        for name, data in entries.items():
            zf.writestr(name, data)
    return buf.getvalue() if counted else prefix + buf.getvalue()


def with_end(data, **fields):
    """The archive with fields of its (comment-less) end record replaced."""
    at = {"count": 8, "total": 10, "size": 12, "offset": 16}
    out = bytearray(data)
    for name, value in fields.items():
        struct.pack_into("<H" if name in ("count", "total") else "<I", out,
                         len(out) - 22 + at[name], value)
    return bytes(out)


def central_offset(data):
    return struct.unpack_from("<I", data, len(data) - 22 + 16)[0]


def with_central_field(data, index, offset, fmt, value):
    """The archive with a field of its index-th central record replaced."""
    out = bytearray(data)
    at = central_offset(data)
    for _ in range(index):
        n, m, k = struct.unpack_from("<HHH", out, at + 28)
        at += 46 + n + m + k
    struct.pack_into(fmt, out, at + offset, value)
    return bytes(out)


PLAIN_QA = zipfile_bytes()
SECOND_AT = zipfile.ZipFile(io.BytesIO(PLAIN_QA)).infolist()[1].header_offset
UNPLACEABLE = {
    # cat stub.sh a.zip: every offset is 27 bytes short of where its record stands.
    "a stub before the archive": STUB + PLAIN_QA,
    "the directory offset inside entry data": with_end(PLAIN_QA, offset=100),
    "no entries at offset 0 on a file with two": with_end(PLAIN_QA, count=0, total=0, size=0,
                                                          offset=0),
    "an empty archive behind a stub, at offset 0": STUB + zipfile_bytes({}),
    "a local header offset one byte off": with_central_field(PLAIN_QA, 1, 42, "<I", SECOND_AT + 1),
    "an entry's data running into the directory": with_central_field(PLAIN_QA, 1, 20, "<I",
                                                                      len(PLAIN_QA)),
    "a count short of the records": with_end(PLAIN_QA, count=1, total=1),
    "a count beyond the records": with_end(PLAIN_QA, count=3, total=3),
}


def zipfile_view(path):
    """What Python's zipfile reads: every entry's bytes, or the error it stops at."""
    try:
        with zipfile.ZipFile(path) as zf:
            return [(n, zf.read(n)) for n in zf.namelist()]
    except Exception as e:  # noqa: BLE001 - a damaged entry fails in zlib or the CRC check
        return "%s: %s" % (type(e).__name__, e)


def quick_append(path):
    z = varnok2.Zip()
    assert z.AppendString("new.txt", "appended") is not None
    return z.QuickAppend(str(path)), z


@pytest.mark.parametrize("case", sorted(UNPLACEABLE))
def test_quick_append_refuses_an_archive_it_cannot_place(case, tmp_path):
    data = UNPLACEABLE[case]
    path = tmp_path / "old.zip"
    path.write_bytes(data)
    view = zipfile_view(path)
    ok, z = quick_append(path)
    assert not ok, z.LastErrorText
    assert "cannot be appended to in place" in z.LastErrorText, z.LastErrorText
    assert path.read_bytes() == data
    assert zipfile_view(path) == view
    assert sorted(os.listdir(tmp_path)) == ["old.zip"]


PLACEABLE = {
    "an archive behind a stub its offsets count": (zipfile_bytes(QA_OLD, STUB, True), QA_OLD),
    "a truly empty archive": (zipfile_bytes({}), {}),
    "an empty archive behind a stub its offset counts": (zipfile_bytes({}, STUB, True), {}),
}


@pytest.mark.parametrize("case", sorted(PLACEABLE))
def test_quick_append_onto_an_archive_it_can_place(case, tmp_path):
    data, old = PLACEABLE[case]
    path = tmp_path / "old.zip"
    path.write_bytes(data)
    ok, z = quick_append(path)
    assert ok, z.LastErrorText
    assert zipfile_view(path) == [("new.txt", b"appended")] + list(old.items())
    start = central_offset(data)
    assert path.read_bytes()[:start] == data[:start]  # the prefix and the old entries stay


SPARSE_CHILD = textwrap.dedent("""
    import resource, sys
    sys.path.insert(0, sys.argv[2])
    import varnok2
    z = varnok2.Zip()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert z.OpenZip(sys.argv[1]), z.LastErrorText
    e = z.GetEntryByIndex(0)
    assert e.UncompressedLength64 == 10 << 30
    e.Inflate()
    assert not e.LastMethodSuccess
    assert "too large to inflate into memory" in e.LastErrorText, e.LastErrorText
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
""")


def test_ten_gib_declared_entry_fails_at_once(tmp_path):
    size = 10 << 30
    name = b"big.bin"
    zip64 = struct.pack("<HHQQ", 1, 16, size, size)
    lh = local_header(name, 0, 0xFFFFFFFF, 0xFFFFFFFF, method=0, extra=zip64)
    cd = central_record(name, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, method=0, extra=zip64)
    path = tmp_path / "sparse.zip"
    with open(path, "wb") as f:
        f.write(lh)
        f.seek(len(lh) + size)  # the data is a hole: the file stays sparse
        cd_offset = f.tell()
        f.write(cd)
        end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(cd), cd_offset)
        locator = struct.pack("<IIQI", 0x07064B50, 0, cd_offset + len(cd), 1)
        f.write(end64 + locator)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                            0xFFFFFFFF, 0))
    module_dir = os.path.dirname(varnok2.__file__)
    out = subprocess.run([sys.executable, "-c", SPARSE_CHILD, str(path), module_dir],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    # What the open and the refused read added to the peak (ru_maxrss, KiB): under 1 GiB.
    assert int(out.stdout.strip()) < 1 << 20
