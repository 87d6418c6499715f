"""Zip and ZipEntry through the module, checked against Python's zipfile and
the Info-ZIP and 7-Zip tools."""
import os
import posixpath
import re
import shutil
import struct
import time
import subprocess
import zipfile
import zlib

import pytest
import varnok2
from traced_child import traced_child

TEXT = b"".join(b"line %d: the quick brown fox jumps over the lazy dog\n" % i for i in range(3000))
RANDOM = bytes((i * 7919 + (i >> 3) * 31) & 0xFF for i in range(40000))
FILES = {"a.txt": TEXT, "dir/b.bin": RANDOM, "dir/sub/empty.txt": b"", "c.txt": b"x"}


def build(path, encryption=0, key_len=128, password="secret", files=FILES):
    z = varnok2.Zip()
    z.NewZip(str(path))
    if encryption == 5:
        z.PasswordProtect = True
    else:
        z.Encryption = encryption
        z.EncryptKeyLength = key_len
    if encryption:
        z.EncryptPassword = password
    for name, data in files.items():
        assert z.AppendData(name, memoryview(data)) is not None
    assert z.WriteZipAndClose(), z.LastErrorText
    return path


def extract_all(path, dest, password=None):
    z = varnok2.Zip()
    assert z.OpenZip(str(path)), z.LastErrorText
    if password is not None:
        z.DecryptPassword = password
    n = z.Unzip(str(dest))
    return z, n


def tree(dest):
    out = {}
    for root, _, names in os.walk(dest):
        for n in names:
            p = os.path.join(root, n)
            out[os.path.relpath(p, dest).replace(os.sep, "/")] = open(p, "rb").read()
    return out


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kw)


# ---- archives we write, read by the peers ----

@pytest.mark.parametrize("encryption,key_len", [(0, 0), (5, 0), (4, 128), (4, 192), (4, 256)])
def test_peers_read_ours(tmp_path, encryption, key_len):
    path = build(tmp_path / "ours.zip", encryption, key_len)
    r = run(["7z", "t", "-psecret", str(path)])
    assert "Everything is Ok" in r.stdout, r.stdout
    if encryption:
        assert "Everything is Ok" not in run(["7z", "t", "-pwrong", str(path)]).stdout
    if encryption != 4:
        args = ["unzip", "-t"] + (["-P", "secret"] if encryption else []) + [str(path)]
        assert "No errors detected" in run(args).stdout
        with zipfile.ZipFile(path) as zf:
            if encryption:
                zf.setpassword(b"secret")
            assert zf.testzip() is None
            assert {n: zf.read(n) for n in zf.namelist()} == FILES
        if encryption:
            with zipfile.ZipFile(path) as zf, pytest.raises(RuntimeError):
                zf.setpassword(b"wrong")
                zf.read("a.txt")


@pytest.mark.parametrize("method", [0, 8, 12])
def test_methods_read_by_zipfile(tmp_path, method):
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "m.zip"))
    for name, data in FILES.items():
        e = z.AppendData(name, memoryview(data))
        e.CompressionMethod = method
    assert z.WriteZipAndClose(), z.LastErrorText
    with zipfile.ZipFile(tmp_path / "m.zip") as zf:
        assert zf.testzip() is None
        # Data that would grow (one byte, random bytes) is stored instead.
        assert zf.getinfo("a.txt").compress_type == method
        assert zf.getinfo("c.txt").compress_type == zipfile.ZIP_STORED
        assert {n: zf.read(n) for n in zf.namelist()} == FILES


def test_round_trip_and_encrypted_wrong_password(tmp_path):
    for enc, kl in [(5, 0), (4, 256)]:
        path = build(tmp_path / f"e{enc}.zip", enc, kl)
        z, n = extract_all(path, tmp_path / f"ok{enc}", "secret")
        assert n == len(FILES), z.LastErrorText
        assert tree(tmp_path / f"ok{enc}") == FILES
        z, n = extract_all(path, tmp_path / f"bad{enc}", "wrong")
        assert n == -1
        # Under the traditional cipher a wrong password passes an entry's check byte one
        # time in 256; only the empty entry then has no data whose CRC-32 could refuse it.
        allowed = {"dir/sub/empty.txt": b""} if enc == 5 else {}
        got = tree(tmp_path / f"bad{enc}")
        assert all(allowed.get(k) == v for k, v in got.items()), got
        assert z.VerifyPassword() is False


# ---- archives of the peers, read by us ----

def make_source(tmp_path):
    src = tmp_path / "src"
    for name, data in FILES.items():
        p = src / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    return src


def peer_archives(tmp_path):
    src = make_source(tmp_path)
    made = []
    def zip_cmd(name, *opts):
        out = tmp_path / name
        run(["zip", "-q", "-r", *opts, str(out), "."], cwd=src)
        made.append((out, "secret" if "-P" in opts else None))
    zip_cmd("zip6.zip", "-6")
    zip_cmd("zip0.zip", "-0")
    zip_cmd("zipP.zip", "-P", "secret")
    zip_cmd("zipfz.zip", "-fz")
    for m in ["Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"]:
        out = tmp_path / f"7z_{m}.zip"
        run(["7z", "a", "-tzip", f"-mm={m}", str(out), "."], cwd=src)
        made.append((out, None))
    for em in ["AES128", "AES256", "ZipCrypto"]:
        out = tmp_path / f"7z_{em}.zip"
        run(["7z", "a", "-tzip", "-psecret", f"-mem={em}", str(out), "."], cwd=src)
        made.append((out, "secret"))
    for ct in [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]:
        out = tmp_path / f"py{ct}.zip"
        with zipfile.ZipFile(out, "w", ct) as zf:
            for name, data in FILES.items():
                zf.writestr(name, data)
        made.append((out, None))
    return made


def test_peer_archives_extract_byte_equal(tmp_path):
    for path, pw in peer_archives(tmp_path):
        assert path.exists(), path
        dest = tmp_path / ("x_" + path.stem)
        z, n = extract_all(path, dest, pw)
        assert n >= len(FILES) - 0, (path.name, z.LastErrorText)
        assert tree(dest) == FILES, path.name
        listing = {z.GetEntryByIndex(i).FileName.rstrip("/") for i in range(z.NumEntries)}
        assert set(FILES) <= listing, path.name


@pytest.mark.parametrize("method", [14, 98])
def test_lzma_and_ppmd_written_and_read_back(tmp_path, method):
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "x.zip"))
    for name, data in FILES.items():
        z.AppendData(name, memoryview(data)).CompressionMethod = method
    assert z.WriteZipAndClose(), z.LastErrorText
    assert "Everything is Ok" in run(["7z", "t", str(tmp_path / "x.zip")]).stdout
    if method == 14:
        with zipfile.ZipFile(tmp_path / "x.zip") as zf:
            assert zf.testzip() is None
            assert zf.getinfo("a.txt").compress_type == zipfile.ZIP_LZMA
    z, n = extract_all(tmp_path / "x.zip", tmp_path / "o")
    assert n == len(FILES), z.LastErrorText
    assert tree(tmp_path / "o") == FILES


def pack_bits(fields):
    """(value, width) pairs, least significant bit first, as both methods read."""
    acc = nbits = 0
    out = bytearray()
    for v, w in fields:
        acc |= v << nbits
        nbits += w
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def shrink(data):
    table = {bytes([i]): i for i in range(256)}
    nxt, w, codes = 257, b"", []
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        codes.append(table[w])
        table[wc] = nxt
        nxt += 1
        w = bytes([c])
    codes.append(table[w])
    assert nxt < 512  # nine-bit codes throughout
    return pack_bits((c, 9) for c in codes)


def implode_literals(data):
    # Length and distance trees of 64 six-bit codes each (four bytes of 16
    # entries), then every byte as a literal: flag bit 1 and its eight bits.
    trees = bytes([3, 0xF5, 0xF5, 0xF5, 0xF5]) * 2
    return trees + pack_bits([f for b in data for f in ((1, 1), (b, 8))])


def hand_made(path, method, flags, name, plain, packed):
    crc = zlib.crc32(plain)
    n = name.encode()
    lh = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, len(packed), len(plain), len(n), 0)
    cd = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0, 0x21, crc, len(packed), len(plain), len(n), 0, 0, 0, 0, 0, 0)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd) + len(n), len(lh) + len(n) + len(packed), 0)
    path.write_bytes(lh + n + packed + cd + n + end)


@pytest.mark.parametrize("method", [1, 6])
def test_shrink_and_implode_fixtures(tmp_path, method):
    plain = b"TOBEORNOTTOBEORTOBEORNOT#" * 4 + b"the end"
    packed = shrink(plain) if method == 1 else implode_literals(plain)
    hand_made(tmp_path / "h.zip", method, 0, "old.txt", plain, packed)
    z, n = extract_all(tmp_path / "h.zip", tmp_path / "o")
    assert n == 1, z.LastErrorText
    assert (tmp_path / "o" / "old.txt").read_bytes() == plain
    # The same data with a wrong CRC-32 is refused.
    hand_made(tmp_path / "bad.zip", method, 0, "old.txt", plain + b"!", packed)
    z, n = extract_all(tmp_path / "bad.zip", tmp_path / "o2")
    assert n == -1


# ---- names ----

def test_names_utf8_and_cp437(tmp_path):
    raw = tmp_path / "names.zip"
    with zipfile.ZipFile(raw, "w") as zf:
        zf.writestr("Übung/naïve.txt", b"u")  # flag bit 11 (UTF-8)
        info = zipfile.ZipInfo("caf\u00e9.txt")
        zf.writestr(info, b"c")
    data = bytearray(raw.read_bytes())
    # Turn the second name into its code page 437 form without flag bit 11.
    cp437 = "café.txt".encode("cp437")
    utf8 = "café.txt".encode()
    assert len(cp437) == len(utf8) - 1
    z = varnok2.Zip()
    assert z.OpenZip(str(raw))
    names = {z.GetEntryByIndex(i).FileName for i in range(z.NumEntries)}
    assert names == {"Übung/naïve.txt", "café.txt"}
    # A name in code page 437 (no flag bit 11) as the zip tool writes it.
    src = tmp_path / "s"
    src.mkdir()
    (src / "x.txt").write_bytes(b"x")
    z437 = tmp_path / "z437.zip"
    run(["zip", "-q", str(z437), "x.txt"], cwd=src)
    blob = bytearray(z437.read_bytes())
    i = blob.find(b"x.txt")
    j = blob.find(b"x.txt", i + 1)
    for k in (i, j):
        blob[k] = 0x87  # cp437 c-cedilla
    (tmp_path / "c.zip").write_bytes(bytes(blob))
    z = varnok2.Zip()
    assert z.OpenZip(str(tmp_path / "c.zip")), z.LastErrorText
    assert z.GetEntryByIndex(0).FileName == "ç.txt"


def test_our_non_ascii_names_read_by_peers(tmp_path):
    path = build(tmp_path / "n.zip", files={"Ärger/grüße.txt": b"g"})
    assert "Ärger/grüße.txt" in run(["7z", "l", str(path)]).stdout
    z = varnok2.Zip()
    z.OemCodePage = 65001
    z.NewZip(str(tmp_path / "u.zip"))
    z.AppendData("日本.txt", memoryview(b"j"))
    assert z.WriteZipAndClose()
    with zipfile.ZipFile(tmp_path / "u.zip") as zf:
        assert zf.namelist() == ["日本.txt"]
        assert zf.infolist()[0].flag_bits & 0x800


# ---- hostile names ----

HOSTILE = ["../evil.txt", "a/../../evil.txt", "..\\evil.txt", "a\\..\\..\\evil.txt",
           "/abs/evil.txt", "C:\\evil.txt", "C:../evil.txt", "./../evil.txt", "..", "a/..//../evil.txt"]


def test_hostile_names_stay_inside(tmp_path):
    path = tmp_path / "h.zip"
    with zipfile.ZipFile(path, "w") as zf:
        for i, n in enumerate(HOSTILE):
            info = zipfile.ZipInfo("x%d" % i)
            zf.writestr(info, b"evil")
    blob = bytearray(path.read_bytes())
    # zipfile cleans names on writing; put the hostile ones in by hand, in
    # the local and the central header alike.
    out = bytearray()
    z = zipfile.ZipFile(path)
    entries = []
    for i, n in enumerate(HOSTILE):
        entries.append((n.encode(), b"evil"))
    z.close()
    offsets = []
    for name, data in entries:
        offsets.append(len(out))
        crc = zlib.crc32(data)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, len(data), len(data), len(name), 0) + name + data
    cd = bytearray()
    for (name, data), off in zip(entries, offsets):
        crc = zlib.crc32(data)
        cd += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, crc, len(data), len(data), len(name), 0, 0, 0, 0, 0, off) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(cd), len(out), 0)
    path.write_bytes(bytes(out + cd + end))
    base = tmp_path / "a" / "b" / "target"
    base.mkdir(parents=True)
    zz = varnok2.Zip()
    assert zz.OpenZip(str(path))
    zz.Unzip(str(base))
    written = [os.path.relpath(os.path.join(r, f), tmp_path) for r, _, fs in os.walk(tmp_path) for f in fs]
    assert all(w.startswith(os.path.join("a", "b", "target")) or w == "h.zip" for w in written), written
    assert not (tmp_path / "a" / "b" / "evil.txt").exists()
    assert (base / "abs" / "evil.txt").exists() and (base / "evil.txt").exists()


# ---- mends ----

@pytest.mark.parametrize("setting", [1, 2, 3])
def test_marker_only_encryption_settings_refused(tmp_path, setting):
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "m.zip"))
    z.Encryption = setting
    z.EncryptPassword = "pw"
    z.AppendString("a.txt", "plain")
    assert z.WriteZipAndClose() is False
    assert "apply no cipher" in z.LastErrorText
    assert not (tmp_path / "m.zip").exists() or os.path.getsize(tmp_path / "m.zip") == 0


def corrupt_crc(path):
    blob = bytearray(path.read_bytes())
    cd = blob.rfind(b"PK\x01\x02")
    blob[cd + 16] ^= 0xFF
    lh = blob.find(b"PK\x03\x04")
    blob[lh + 14] ^= 0xFF
    path.write_bytes(bytes(blob))


@pytest.mark.parametrize("method", [0, 8, 12])
def test_crc_mismatch_fails_entry_without_partial_file(tmp_path, method):
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "c.zip"))
    e = z.AppendData("a.txt", memoryview(TEXT))
    e.CompressionMethod = method
    assert z.WriteZipAndClose()
    corrupt_crc(tmp_path / "c.zip")
    (tmp_path / "o").mkdir()
    (tmp_path / "o" / "a.txt").write_bytes(b"earlier copy")
    z, n = extract_all(tmp_path / "c.zip", tmp_path / "o")
    assert n == -1
    assert "CRC-32 mismatch" in z.LastErrorText
    assert tree(tmp_path / "o") == {"a.txt": b"earlier copy"}
    entry = z.GetEntryByIndex(0)
    entry.Inflate()
    assert entry.LastMethodSuccess is False


def test_declared_sizes_bound_memory(tmp_path):
    # A 1 KB archive whose entry claims gigabytes of stored data.
    blob = bytearray(build(tmp_path / "s.zip", files={"a.txt": b"x" * 600}).read_bytes())
    cd = blob.rfind(b"PK\x01\x02")
    struct.pack_into("<II", blob, cd + 20, 0xFFFFFFF0, 0xFFFFFFF0)
    (tmp_path / "big.zip").write_bytes(bytes(blob))
    z, n = extract_all(tmp_path / "big.zip", tmp_path / "o")
    assert n == -1
    assert "beyond the end" in z.LastErrorText


# ---- Zip64 ----

def test_zip64_many_entries_both_ways(tmp_path):
    count = 65536 + 10
    p = tmp_path / "many.zip"
    with zipfile.ZipFile(p, "w", zipfile.ZIP_STORED) as zf:
        for i in range(count):
            zf.writestr("f%d" % i, b"")
    z = varnok2.Zip()
    assert z.OpenZip(str(p)), z.LastErrorText
    assert z.NumEntries == count
    z.FileName = str(tmp_path / "ours.zip")
    assert z.WriteZip(), z.LastErrorText
    with zipfile.ZipFile(tmp_path / "ours.zip") as zf:
        assert len(zf.infolist()) == count
    blob = (tmp_path / "ours.zip").read_bytes()
    assert blob[-22:-18] == b"PK\x05\x06" and blob[-98:-94] == b"PK\x06\x06"


def test_force_zip64_single_entry(tmp_path):
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "f.zip"))
    z.UncommonOptions = "ForceZip64"
    z.AppendData("a.txt", memoryview(b"0123456789"))
    assert z.WriteZipAndClose(), z.LastErrorText
    blob = (tmp_path / "f.zip").read_bytes()
    end = blob[-22:]
    assert end[8:20] == b"\xff" * 12
    with zipfile.ZipFile(tmp_path / "f.zip") as zf:
        assert zf.read("a.txt") == b"0123456789"
    assert "Everything is Ok" in run(["7z", "t", str(tmp_path / "f.zip")]).stdout


def test_entry_past_4gib_sparse(tmp_path):
    """A stored entry of 4.5 GiB of zeros, sparse on disk, then a small entry
    whose local header lies past 4 GiB: both reached through Zip64 fields."""
    big = (4 << 30) + (512 << 20)
    path = tmp_path / "sparse.zip"
    name1, name2 = b"zeros.bin", b"after.txt"
    crc_zero = 0
    chunk = bytes(1 << 24)
    for _ in range(big // len(chunk)):
        crc_zero = zlib.crc32(chunk, crc_zero)
    with open(path, "wb") as f:
        ext = struct.pack("<HHQQ", 1, 16, big, big)
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, crc_zero, 0xFFFFFFFF, 0xFFFFFFFF, len(name1), len(ext)) + name1 + ext)
        f.seek(big, 1)
        off2 = f.tell()
        data2 = b"small entry after the hole"
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, zlib.crc32(data2), len(data2), len(data2), len(name2), 0) + name2 + data2)
        cd_off = f.tell()
        cd = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x21, crc_zero, 0xFFFFFFFF, 0xFFFFFFFF, len(name1), 20, 0, 0, 0, 0, 0) + name1 + struct.pack("<HHQQ", 1, 16, big, big)
        ext2 = struct.pack("<HHQ", 1, 8, off2)
        cd += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x21, zlib.crc32(data2), len(data2), len(data2), len(name2), len(ext2), 0, 0, 0, 0, 0xFFFFFFFF) + name2 + ext2
        f.write(cd)
        z64 = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(cd), cd_off))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, z64, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(cd), 0xFFFFFFFF, 0))
    with zipfile.ZipFile(path) as zf:
        assert zf.getinfo("zeros.bin").file_size == big
    z = varnok2.Zip()
    assert z.OpenZip(str(path)), z.LastErrorText
    e = z.GetEntryByName("zeros.bin")
    assert e.UncompressedLength64 == big and e.CompressedLength == 0xFFFFFFFF
    e2 = z.GetEntryByName("after.txt")
    assert bytes(e2.Inflate()) == data2
    # Appending in place writes a local header and a central directory past
    # 4 GiB: Zip64 offsets and end records from our writer, read by the peers.
    z.CloseZip()
    add = varnok2.Zip()
    add.AppendString("new.txt", "written past 4 GiB")
    assert add.QuickAppend(str(path)), add.LastErrorText
    assert os.stat(path).st_blocks * 512 < (64 << 20)  # still sparse
    with zipfile.ZipFile(path) as zf:
        assert zf.namelist() == ["new.txt", "zeros.bin", "after.txt"]
        assert zf.getinfo("new.txt").header_offset > (4 << 30)
        assert zf.read("new.txt") == b"written past 4 GiB"
        assert zf.read("after.txt") == data2
    assert "new.txt" in run(["7z", "l", str(path)]).stdout
    back = varnok2.Zip()
    assert back.OpenZip(str(path)), back.LastErrorText
    assert bytes(back.GetEntryByName("new.txt").Inflate()) == b"written past 4 GiB"


# ---- the Python face ----

def test_entry_lifecycle_and_listing(tmp_path):
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "l.zip"))
    for n in ["b.txt", "docs/a.txt", "a.txt"]:
        z.AppendString(n, n)
    z.AppendNewDir("docs/")
    xml = z.GetDirectoryAsXML()
    assert xml.index('<dir name="docs">') < xml.index("<file>a.txt</file>") < xml.index("<file>b.txt</file>")
    odd = varnok2.Zip()
    odd.AppendString('/lead.txt', "x")
    odd.AppendString('"q/r"/s.txt', "x")
    listing = odd.GetDirectoryAsXML()
    assert '<dir name="">' in listing and '<dir name="&quot;q/r&quot;">' in listing
    assert varnok2.Zip().GetDirectoryAsXML().count("zip_contents") >= 1
    e = z.GetEntryByName("DOCS\\A.TXT")
    assert e is not None and e.FileName == "docs/a.txt"
    assert z.FirstMatchingEntry("*.TXT").FileName == "b.txt"
    assert z.GetEntryByIndex(-1) is None and "Index out of range" in z.LastErrorText
    assert z.DeleteEntry(e) is True and z.DeleteEntry(e) is False
    assert e.FileName == "" and e.EntryID == 0
    assert z.WriteZip(), z.LastErrorText
    first = z.FirstEntry()
    assert first.EntryType == 0
    assert first.ReplaceString("new contents", "utf-8")
    assert first.EntryType == 2 and first.UncompressedLength == 12
    assert first.NextEntry().FileName == "a.txt"
    assert z.WriteZip(), z.LastErrorText
    assert bytes(z.GetEntryByName("b.txt").Inflate()) == b"new contents"
    assert z.GetEntryByName("a.txt").UnzipToString(0, "utf-8") == "a.txt"


def test_open_from_memory_and_write_to_memory(tmp_path):
    z = varnok2.Zip()
    z.AppendString("m.txt", "memory")
    data = bytes(z.WriteToMemory())
    with zipfile.ZipFile(__import__("io").BytesIO(data)) as zf:
        assert zf.read("m.txt") == b"memory"
    z2 = varnok2.Zip()
    assert z2.OpenFromMemory(memoryview(data))
    assert z2.OpenFromMemory(memoryview(b"")) is False
    assert "Data length must be > 0" in z2.LastErrorText
    assert z2.NumEntries == 1


def test_append_files_and_no_compress(tmp_path):
    src = make_source(tmp_path)
    (src / "photo.JPG").write_bytes(TEXT)
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "f.zip"))
    z.AppendFromDir = str(src)
    assert z.AppendFiles("*", True), z.LastErrorText
    assert z.WriteZipAndClose(), z.LastErrorText
    with zipfile.ZipFile(tmp_path / "f.zip") as zf:
        names = {i.filename: i for i in zf.infolist()}
        assert names["photo.JPG"].compress_type == zipfile.ZIP_STORED
        assert zf.read("dir/b.bin") == RANDOM
        assert zf.testzip() is None


def test_defaults():
    z = varnok2.Zip()
    assert (z.FileName, z.NumEntries, z.Encryption, z.EncryptKeyLength, z.TempDir,
            z.AppendFromDir, z.OverwriteExisting, z.IgnoreAccessDenied, z.ZipxDefaultAlg) == \
        ("unnamed.zip", 0, 0, 128, ".", ".", True, True, "deflate")
    z.ZipxDefaultAlg = " LZMA "
    assert z.ZipxDefaultAlg == "lzma"
    z.AddNoCompressExtension(" .MP3 ")
    assert z.IsNoCompressExtension("mp3")


def test_quick_append_in_place(tmp_path):
    path = build(tmp_path / "q.zip", files={"a": b"1" * 100, "b": b"2" * 100, "c": b"3"})
    before = path.read_bytes()
    with zipfile.ZipFile(path) as zf:
        old_cd = zf.start_dir
    z = varnok2.Zip()
    z.AppendString("new.txt", "appended")
    assert z.QuickAppend(str(path)), z.LastErrorText
    after = path.read_bytes()
    assert after[:old_cd] == before[:old_cd]  # old entries' data not rewritten
    with zipfile.ZipFile(path) as zf:
        assert zf.testzip() is None
        assert zf.namelist() == ["new.txt", "a", "b", "c"]
        assert zf.read("new.txt") == b"appended"
    assert "No errors detected" in run(["unzip", "-t", str(path)]).stdout


@pytest.mark.parametrize("mode", [0o444, 0o400])
def test_quick_append_onto_a_read_only_archive_is_refused_with_its_reason(tmp_path, mode):
    """Refused for root too (who could open it for writing): the log says why."""
    path = build(tmp_path / "ro.zip", files={"a": b"1" * 100})
    os.chmod(path, mode)
    before = path.read_bytes()
    z = varnok2.Zip()
    z.AppendString("new.txt", "appended")
    assert not z.QuickAppend(str(path))
    assert "The file is read-only" in z.LastErrorText, z.LastErrorText
    assert path.read_bytes() == before and oct(os.stat(path).st_mode & 0o777) == oct(mode)


def test_rewrite_in_place_and_rename(tmp_path):
    path = build(tmp_path / "r.zip")
    z = varnok2.Zip()
    assert z.OpenZip(str(path))
    e = z.GetEntryByName("a.txt")
    e.FileName = "renamed/ä.txt"
    z.AppendString("added.txt", "more")
    assert z.WriteZip(), z.LastErrorText  # through a temporary file over itself
    assert [f for f in os.listdir(tmp_path) if f.startswith("vnz")] == []
    with zipfile.ZipFile(path) as zf:
        assert zf.testzip() is None
        assert zf.read("renamed/ä.txt") == TEXT
        assert zf.getinfo("renamed/ä.txt").flag_bits & 0x800
        assert zf.read("added.txt") == b"more"
    assert z.NumEntries == len(FILES) + 1 and z.GetEntryByIndex(0).EntryType == 0


@pytest.mark.parametrize("encryption,key_len", [(0, 0), (5, 0), (4, 256)])
def test_large_files_stream(tmp_path, encryption, key_len):
    """Files above the in-memory size stream through the coder and the cipher,
    and their headers are patched afterwards; random data falls back to stored."""
    src = tmp_path / "big"
    src.mkdir()
    text = (TEXT * 60)[: 9 << 20]
    noise = os.urandom(9 << 20)
    (src / "text.txt").write_bytes(text)
    (src / "noise.bin").write_bytes(noise)
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "big.zip"))
    if encryption == 5:
        z.PasswordProtect = True
    else:
        z.Encryption = encryption
        z.EncryptKeyLength = key_len
    z.EncryptPassword = "secret"
    z.AppendFromDir = str(src)
    assert z.AppendFiles("*", False)
    assert z.WriteZipAndClose(), z.LastErrorText
    assert "Everything is Ok" in run(["7z", "t", "-psecret", str(tmp_path / "big.zip")]).stdout
    if encryption != 4:
        with zipfile.ZipFile(tmp_path / "big.zip") as zf:
            zf.setpassword(b"secret")
            assert zf.getinfo("noise.bin").compress_type == zipfile.ZIP_STORED
            assert zf.getinfo("text.txt").compress_type == zipfile.ZIP_DEFLATED
            assert zf.read("text.txt") == text and zf.read("noise.bin") == noise
    zz, n = extract_all(tmp_path / "big.zip", tmp_path / "o", "secret")
    assert n == 2, zz.LastErrorText
    assert tree(tmp_path / "o") == {"text.txt": text, "noise.bin": noise}


def test_method_9_written_as_deflate(tmp_path):
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "d.zip"))
    z.AppendData("a.txt", memoryview(TEXT)).CompressionMethod = 9
    assert z.WriteZipAndClose()
    with zipfile.ZipFile(tmp_path / "d.zip") as zf:
        assert zf.getinfo("a.txt").compress_type == zipfile.ZIP_DEFLATED
        assert zf.read("a.txt") == TEXT


def test_large_random_file_to_memory(tmp_path):
    noise = os.urandom(9 << 20)
    (tmp_path / "n.bin").write_bytes(noise)
    z = varnok2.Zip()
    z.AppendFromDir = str(tmp_path)
    assert z.AppendOneFileOrDir("n.bin", False), z.LastErrorText
    data = bytes(z.WriteToMemory())
    with zipfile.ZipFile(__import__("io").BytesIO(data)) as zf:
        assert zf.read("n.bin") == noise


def test_wrong_password_passing_check_byte_fails_entry(tmp_path):
    path = build(tmp_path / "t.zip", 5, files={"a.txt": TEXT, "b.txt": b"short"})
    passing = None
    with zipfile.ZipFile(path) as zf:
        for i in range(5000):
            pw = ("w%d" % i).encode()
            try:
                zf.open("a.txt", pwd=pw).close()
            except RuntimeError:
                continue
            passing = pw.decode()
            break
    assert passing is not None
    z, n = extract_all(path, tmp_path / "o", passing)
    assert n == -1
    assert not (tmp_path / "o" / "a.txt").exists()


def test_entry_to_stream_bd_and_sb(tmp_path):
    z = varnok2.Zip()
    z.AppendString("t.txt", "a\nb")
    assert z.OpenFromMemory(z.WriteToMemory())
    e = z.FirstEntry()
    s = varnok2.Stream()
    s.SinkFile = str(tmp_path / "s.out")
    assert e.UnzipToStream(s), e.LastErrorText
    assert (tmp_path / "s.out").read_bytes() == b"a\nb"
    bd = varnok2.BinData()
    assert e.UnzipToBd(bd) and bytes(bd.GetBinary()) == b"a\nb"
    sb = varnok2.StringBuilder()
    assert e.UnzipToSb(2, "utf-8", sb) and sb.GetAsString() == "a\r\nb"
    assert e.Copy() is not None and e.CopyToHex() != ""


@pytest.mark.locale("C")  # the ANSI code page is windows-1252
def test_comments(tmp_path):
    p = tmp_path / "c.zip"
    with zipfile.ZipFile(p, "w") as zf:
        zf.comment = "café".encode("cp1252")
        info = zipfile.ZipInfo("a.txt")
        info.comment = "entry ü".encode()
        zf.writestr(info, b"a")
    z = varnok2.Zip()
    assert z.OpenZip(str(p))
    assert z.Comment == "café"
    assert z.FirstEntry().Comment == "entry ü"
    z.Comment = "new comment"
    assert z.WriteZip(), z.LastErrorText
    with zipfile.ZipFile(p) as zf:
        assert zf.comment == b"new comment"


@pytest.mark.parametrize("prefix,discard,excl,expected", [
    ("", False, None, {"a.txt", "c.txt", "dir/b.bin", "dir/sub/empty.txt", "dir/", "dir/sub/"}),
    ("docs/", False, None, {"docs/a.txt", "docs/c.txt", "docs/dir/b.bin", "docs/dir/sub/empty.txt",
                             "docs/dir/", "docs/dir/sub/"}),
    ("", True, None, {"a.txt", "c.txt", "b.bin", "empty.txt"}),
    ("", False, "*.TXT", {"dir/b.bin", "dir/", "dir/sub/"}),
])
def test_append_files_naming(tmp_path, prefix, discard, excl, expected):
    src = make_source(tmp_path)
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "n.zip"))
    z.AppendFromDir = str(src)
    z.PathPrefix = prefix
    z.DiscardPaths = discard
    if excl:
        sa = varnok2.StringArray()
        sa.Append(excl)
        z.SetExclusions(sa)
    assert z.AppendFiles("*", True), z.LastErrorText
    assert z.WriteZipAndClose(), z.LastErrorText
    with zipfile.ZipFile(tmp_path / "n.zip") as zf:
        assert set(zf.namelist()) == expected


# A relative pattern that climbs (".."), alone or with the path prefix: the stored names never
# hold "..", the name read as a path (posixpath.normpath) with the parts that climb above its
# start taken off, so the archive extracts with Unzip and zipfile into the folder named.
@pytest.mark.parametrize("pattern,recurse,prefix", [
    ("../data/*.txt", False, ""),
    ("../data/*", True, ""),
    ("./../data/*.txt", False, ""),
    ("work_sub/../../data/*.txt", False, ""),
    ("../data/sub/../*.txt", False, ""),
    ("../data/*.txt", False, "../pre/"),
    ("../data/*", True, "pre/../../"),
])
def test_append_files_with_a_climbing_pattern_stores_names_unzip_reads(tmp_path, pattern, recurse,
                                                                       prefix):
    data, work = tmp_path / "data", tmp_path / "work"
    (data / "sub").mkdir(parents=True)
    (work / "work_sub").mkdir(parents=True)
    files = {"a.txt": TEXT, "b.txt": b"b", "sub/c.txt": RANDOM}
    for name, content in files.items():
        (data / name).write_bytes(content)
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "n.zip"))
    z.AppendFromDir = str(work)
    z.PathPrefix = prefix
    assert z.AppendFiles(pattern, recurse), z.LastErrorText
    assert z.WriteZipAndClose(), z.LastErrorText
    with zipfile.ZipFile(tmp_path / "n.zip") as zf:
        names = [n for n in zf.namelist() if not n.endswith("/")]
    # The name the pattern gives each file, as a path, less what climbs above its start.
    base = posixpath.dirname(posixpath.join(prefix, pattern) if prefix else pattern)
    chosen = [n for n in files if recurse or "/" not in n]
    expected = set()
    for n in chosen:
        norm = posixpath.normpath(posixpath.join(base, n))
        while norm.startswith("../"):
            norm = norm[3:]
        expected.add(norm)
    assert set(names) == expected
    assert not any(".." in n.split("/") for n in names)
    for extract in ("Unzip", "zipfile"):
        dest = tmp_path / ("out_" + extract)
        if extract == "Unzip":
            z2, n = extract_all(tmp_path / "n.zip", dest)
            assert n == len(names), z2.LastErrorText
        else:
            with zipfile.ZipFile(tmp_path / "n.zip") as zf:
                zf.extractall(dest)
        for stored in names:
            source = "sub/c.txt" if stored.endswith("c.txt") else posixpath.basename(stored)
            assert (dest / stored).read_bytes() == files[source], (extract, stored)


def test_overwrite_newer_and_matching(tmp_path):
    path = build(tmp_path / "o.zip", files={"a.txt": b"A", "b.txt": b"B", "sub/c.TXT": b"C"})
    dest = tmp_path / "d"
    dest.mkdir()
    (dest / "a.txt").write_bytes(b"keep")
    z = varnok2.Zip()
    assert z.OpenZip(str(path))
    z.OverwriteExisting = False
    assert z.Unzip(str(dest)) == 2
    assert (dest / "a.txt").read_bytes() == b"keep"
    # Only newer: a file with a later time stays; one with an older time goes.
    z.OverwriteExisting = True
    os.utime(dest / "a.txt", (2000000000, 2000000000))
    os.utime(dest / "b.txt", (0, 0))
    (dest / "b.txt").write_bytes(b"old")
    os.utime(dest / "b.txt", (0, 0))
    assert z.UnzipNewer(str(dest)) == 1
    assert (dest / "a.txt").read_bytes() == b"keep" and (dest / "b.txt").read_bytes() == b"B"
    m = tmp_path / "m"
    assert z.UnzipMatching(str(m), "*.TXT", False) == 3
    z.CaseSensitive = True
    assert z.UnzipMatching(str(tmp_path / "m2"), "*.TXT", False) == 1
    assert z.UnzipMatchingInto(str(tmp_path / "m3"), "sub/c.TXT", False) == 1
    assert (tmp_path / "m3" / "c.TXT").read_bytes() == b"C"


@pytest.mark.parametrize("overwrite, newer, want", [
    (False, False, b"first"),  # the first entry of the name stands; the second is skipped
    (True, False, b"second"),  # each entry replaces the one before, as on the disk
    (True, True, b"second"),   # the later entry is newer than the first
])
def test_an_archive_naming_one_file_twice(tmp_path, overwrite, newer, want):
    # Python's zipfile writes a duplicate name (with a warning); the files of one
    # extraction take their names together at its end, so a later entry of the same
    # name must see the earlier one as there already.
    path = tmp_path / "dup.zip"
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with zipfile.ZipFile(path, "w") as zf:
            zf.writestr(zipfile.ZipInfo("a.txt", (2001, 1, 1, 0, 0, 0)), b"first")
            zf.writestr(zipfile.ZipInfo("a.txt", (2002, 1, 1, 0, 0, 0)), b"second")
    z = varnok2.Zip()
    assert z.OpenZip(str(path)), z.LastErrorText
    z.OverwriteExisting = overwrite
    dest = tmp_path / "d"
    n = z.UnzipNewer(str(dest)) if newer else z.Unzip(str(dest))
    assert n == (1 if want == b"first" else 2), z.LastErrorText
    assert (dest / "a.txt").read_bytes() == want
    assert sorted(os.listdir(dest)) == ["a.txt"]


def test_password_queries(tmp_path):
    trad = build(tmp_path / "t.zip", 5)
    aes = build(tmp_path / "a.zip", 4, 192)
    plain = build(tmp_path / "p.zip")
    z = varnok2.Zip()
    assert z.IsPasswordProtected(str(trad)) and not z.IsPasswordProtected(str(aes))
    assert not z.IsPasswordProtected(str(plain))
    for p, want in ((aes, 4), (trad, 0), (plain, 0)):
        assert z.OpenZip(str(p))
        assert z.Encryption == want
        assert z.PasswordProtect == (p == trad)
    assert z.OpenZip(str(aes))
    assert z.FirstEntry().IsAesEncrypted and z.FirstEntry().EncryptionKeyLen == 192
    z.SetPassword("secret")
    assert z.VerifyPassword()
    z.DecryptPassword = "nope"
    assert not z.VerifyPassword()


def test_append_encoded_forms():
    import base64
    raw = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = raw.compress(TEXT) + raw.flush()
    z = varnok2.Zip()
    cases = [
        (z.AppendCompressed, memoryview(packed), TEXT),
        (z.AppendBase64, base64.b64encode(packed).decode(), TEXT),
        (z.AppendHex, packed.hex(), TEXT),
    ]
    for i, (fn, arg, want) in enumerate(cases):
        e = fn("e%d" % i, arg)
        assert e is not None, z.LastErrorText
        assert bytes(e.Inflate()) == want
    assert z.AppendBase64("x", "!!!!") is None and "Base64 data size is 0" in z.LastErrorText
    assert z.AppendString("", "t") is None and "No filename was provided" in z.LastErrorText
    assert z.AppendNew("") is not None
    e = z.AppendDataEncoded("h", "hex", "616263")
    assert bytes(e.Inflate()) == b"abc"
    assert z.AppendString2("l1", "café", "iso-8859-1").UncompressedLength == 4


def test_name_that_becomes_dotdot_after_decoding(tmp_path):
    """The raw name is harmless; its Info-ZIP Unicode Path field says ../evil.txt."""
    raw, uni, data = b"safe.txt", "../evil.txt".encode(), b"evil"
    extra = struct.pack("<HHB", 0x7075, len(uni) + 5, 1) + struct.pack("<I", zlib.crc32(raw)) + uni
    crc = zlib.crc32(data)
    lh = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, 4, 4, len(raw), 0) + raw + data
    cd = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, crc, 4, 4, len(raw), len(extra), 0, 0, 0, 0, 0) + raw + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), len(lh), 0)
    (tmp_path / "u.zip").write_bytes(lh + cd + end)
    base = tmp_path / "in" / "here"
    z, n = extract_all(tmp_path / "u.zip", base)
    assert n == -1 and not (tmp_path / "in" / "evil.txt").exists()
    assert "outside the target directory" in z.LastErrorText
    assert z.GetEntryByIndex(0).FileName == "../evil.txt"


# A member marked read-only (DOS attribute bit 0) is extracted without write bits, unless
# ClearReadOnlyAttr; the bits are set on the file itself before it takes its name: once the file
# stands at the name no system call names the path (another user able to rename in the folder
# could by then have put a link there, and the change would go to the file it names).
@pytest.mark.parametrize("clear", [False, True])
@pytest.mark.parametrize("old", ["a free name", "an existing 0640 file"])
def test_a_read_only_member_is_extracted_without_write_bits_set_before_its_rename(
        tmp_path, clear, old):
    path, out, trace = tmp_path / "ro.zip", tmp_path / "out", str(tmp_path / "trace")
    with zipfile.ZipFile(path, "w") as zf:
        for name, attr in (("ro.txt", 0x21), ("rw.txt", 0x20)):
            info = zipfile.ZipInfo(name)
            info.create_system, info.external_attr = 0, attr
            zf.writestr(info, name * 100)
    out.mkdir()
    if old != "a free name":
        for name in ("ro.txt", "rw.txt"):
            (out / name).write_bytes(b"old")
            os.chmod(out / name, 0o640)
    code = ("import sys, varnok2\nz = varnok2.Zip()\nz.ClearReadOnlyAttr = %r\n"
            "assert z.OpenZip(sys.argv[1]), z.LastErrorText\n"
            "assert z.Unzip(sys.argv[2]) == 2, z.LastErrorText\n" % clear)
    calls = traced_child(code, [str(path), str(out)], trace, "%file,fchmod")
    modes = {n: os.stat(out / n).st_mode & 0o777 for n in ("ro.txt", "rw.txt")}
    mask = os.umask(0)
    os.umask(mask)
    base = 0o640 if old != "a free name" else 0o666 & ~mask
    assert modes == {"ro.txt": base if clear else base & ~0o222, "rw.txt": base}
    assert [c for c in calls if re.search(r"chmod\w*\(.*ro\.txt", c)] == []


# An entry's own extract starts its walk from the folder held when the call began, as the
# archive's extracts do: a folder entry's time is set where the walk made the folder, never by
# its path (a link put there meanwhile would take it).
def test_an_entrys_extract_sets_its_folders_time_where_it_made_the_folder(tmp_path):
    path, out, trace = tmp_path / "d.zip", tmp_path / "out", str(tmp_path / "trace")
    with zipfile.ZipFile(path, "w") as zf:
        zf.writestr(zipfile.ZipInfo("sub/", date_time=(2001, 6, 1, 12, 0, 0)), b"")
        zf.writestr(zipfile.ZipInfo("sub/f.txt", date_time=(2002, 6, 1, 12, 0, 0)), b"f" * 100)
    out.mkdir()
    code = ("import sys, varnok2\nz = varnok2.Zip()\nassert z.OpenZip(sys.argv[1])\n"
            "for name in ('sub/f.txt', 'sub/'):\n"
            "    e = z.GetEntryByName(name)\n"
            "    assert e.Extract(sys.argv[2]), e.LastErrorText\n")
    calls = traced_child(code, [str(path), str(out)], trace)
    assert (out / "sub" / "f.txt").read_bytes() == b"f" * 100
    assert time.localtime(os.stat(out / "sub").st_mtime).tm_year == 2001
    assert time.localtime(os.stat(out / "sub" / "f.txt").st_mtime).tm_year == 2002
    assert [c for c in calls if re.search(r'(openat|utimensat)\(AT_FDCWD, "[^"]*/sub"', c)] == []
