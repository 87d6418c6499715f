"""The Zip type's EXE members: the self-extractor settings, ExtractExe on
EXEs whose archive stream is written here by an independent Python writer
(AES from the cryptography package), and ZIP files kept as named resources
of a PE32 image (checked with wrestool and zipfile)."""
import hashlib
import os
import stat
import struct
import subprocess
import zipfile
import zlib

import pytest
import varnok2

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures", "pe")
START, CHECK, CHECK_TEXT, ENTRY = 0x5A3C91E7, 0xA61F4D82, b"VnSx", 0x6D27E59B


def aes_cbc(key, data):
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    p = padding.PKCS7(128).padder()
    data = p.update(data) + p.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).encryptor()
    return enc.update(data) + enc.finalize()


def key_for(password, bits):
    d1 = hashlib.md5(password).digest()
    d2 = hashlib.md5(password + b"2").digest()
    return {128: d1, 192: d1 + d2[:8], 256: d1 + d2}[bits]


def sfx_stream(entries, password=None, bits=128):
    """entries: (name, bytes or None for a directory)."""
    key = key_for(password, bits) if password else None
    crypt = (lambda b: aes_cbc(key, b)) if key else (lambda b: b)
    out = struct.pack("<II", START, CHECK)
    out += struct.pack("<IBB", 1, 1 if key else 0, {128: 0, 192: 1, 256: 2}[bits])
    cfg = b"<SfxConfig/>"
    out += struct.pack("<H", 9) + b"xmlConfig" + struct.pack("<H", len(cfg)) + cfg + b"\0\0"
    if key:
        c = crypt(CHECK_TEXT)
        out += bytes([len(c)]) + c
    filetime = (1_600_000_000 + 11644473600) * 10_000_000
    for name, data in entries:
        n = crypt(name.encode())
        out += struct.pack("<IBH", ENTRY, 1 if data is None else 2, len(n)) + n
        out += struct.pack("<QI", filetime, 16 if data is None else 32)
        if data is None:
            continue
        for i in range(0, len(data), 70000):
            piece = data[i:i + 70000]
            if i // 70000 % 2:
                body, word = piece, 0x80000000
            else:
                co = zlib.compressobj(6, zlib.DEFLATED, -15)
                body, word = co.compress(piece) + co.flush(), 0
            body = crypt(body)
            out += struct.pack("<I", word | len(body)) + body
        out += b"\0\0\0\0"
    return out + struct.pack("<IB", ENTRY, 0)


FILES = [("d", None), ("d/a.txt", b"hello " * 30000), ("empty", b""),
         ("bin", os.urandom(150000))]


@pytest.mark.parametrize("bits", [None, 128, 192, 256])
def test_extract_exe(tmp_path, bits):
    exe = tmp_path / "s.exe"
    exe.write_bytes(b"MZ stub image " * 100 + sfx_stream(FILES, b"pw" if bits else None, bits or 128))
    z = varnok2.Zip()
    z.DecryptPassword = "pw"
    out = tmp_path / "out"
    assert z.ExtractExe(str(exe), str(out)), z.LastErrorText
    for name, data in FILES:
        p = out / name
        assert p.is_dir() if data is None else p.read_bytes() == data
    assert int(os.stat(out / "d" / "a.txt").st_mtime) == 1_600_000_000
    if bits:
        z.DecryptPassword = "wrong"
        assert not z.ExtractExe(str(exe), str(tmp_path / "o2"))
        assert "Decryption password is incorrect." in z.LastErrorText


def test_extract_exe_refusals(tmp_path):
    exe = tmp_path / "bad.exe"
    exe.write_bytes(b"MZ" + sfx_stream([("../up.txt", b"x"), ("/abs.txt", b"y"), ("ok", b"z")]))
    z = varnok2.Zip()
    out = tmp_path / "t" / "out"
    assert z.ExtractExe(str(exe), str(out)), z.LastErrorText
    assert (out / "ok").read_bytes() == b"z"
    assert not (tmp_path / "t" / "up.txt").exists()
    assert "climbs out" in z.LastErrorText
    plain = tmp_path / "plain.exe"
    plain.write_bytes(b"MZ no archive here" * 50)
    assert not z.ExtractExe(str(plain), str(out))
    assert "Failed to find marker in exe." in z.LastErrorText


def test_exe_settings():
    z = varnok2.Zip()
    xml = z.ExeXmlConfig
    order = ["AutoTemp", "DeleteAfterSetup", "ShowFin", "ShowMain", "ShowProgress", "WaitForSetup",
             "Encryption", "KeyLength"]
    positions = [xml.index(f"<{e}>") for e in order]
    assert positions == sorted(positions) and "<SfxConfig>" in xml
    assert "<KeyLength>128</KeyLength>" in xml and "<ShowMain>1</ShowMain>" in xml
    assert not z.ExeNoInterface and z.ExeWaitForSetup and not z.AutoTemp
    z.ExeNoInterface = True
    assert z.GetExeConfigParam("ShowMain") == "0"
    for text, want in [("true", True), ("false", False), ("word", False), ("2", True)]:
        z.SetExeConfigParam("AutoTemp", text)
        assert z.AutoTemp is want, text
    assert z.GetExeConfigParam("NeverSet") == ""
    z.SetExeConfigParam("Outer|Inner", "v")
    assert z.GetExeConfigParam("Outer|Inner") == "v"
    z.ExeTitle = "My <title>"
    assert z.ExeTitle == "My <title>"
    z.Encryption = 4
    z.EncryptKeyLength = 256
    assert z.GetExeConfigParam("Encryption") == "1" and z.GetExeConfigParam("KeyLength") == "256"
    assert not z.WriteExe("never.exe")
    assert z.GetExeConfigParam("VersionCreatedBy") == "15.0.0"
    assert not os.path.exists("never.exe")


def make_exe(path, *flags):
    subprocess.run(["/usr/bin/python3", os.path.join(FIXTURES, "make_pe.py"), str(path), *flags],
                   check=True, timeout=60)


def test_embedded_zip(tmp_path):
    exe = tmp_path / "host.exe"
    make_exe(exe)
    zpath = tmp_path / "data.zip"
    with zipfile.ZipFile(zpath, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("inner/readme.txt", "embedded text " * 100)
    z = varnok2.Zip()
    z.TempDir = str(tmp_path)
    assert z.AddEmbedded(str(exe), "ZIPDATA", str(zpath)), z.LastErrorText
    listing = subprocess.run(["wrestool", "-l", str(exe)], capture_output=True, text=True,
                             timeout=60).stdout
    assert "--name='ZIPDATA'" in listing and "--name='OLDDATA'" in listing
    raw = subprocess.run(["wrestool", "-x", "--raw", "--type=10", "--name=ZIPDATA", str(exe)],
                         capture_output=True, timeout=60).stdout
    assert raw == zpath.read_bytes()
    reader = varnok2.Zip()
    assert reader.OpenEmbedded(str(exe), "ZIPDATA"), reader.LastErrorText
    assert reader.NumEntries == 1
    assert not reader.OpenEmbedded(str(exe), "zipdata")
    assert "Resource not found within EXE" in reader.LastErrorText

    z2 = tmp_path / "two.zip"
    with zipfile.ZipFile(z2, "w") as zf:
        zf.writestr("a", "1")
        zf.writestr("b", "2")
    assert z.ReplaceEmbedded(str(exe), "ZIPDATA", str(z2)), z.LastErrorText
    assert reader.OpenEmbedded(str(exe), "ZIPDATA") and reader.NumEntries == 2
    assert z.RemoveEmbedded(str(exe), "ZIPDATA"), z.LastErrorText
    assert z.RemoveEmbedded(str(exe), "NOTTHERE"), z.LastErrorText
    listing = subprocess.run(["wrestool", "-l", str(exe)], capture_output=True, text=True,
                             timeout=60).stdout
    assert "ZIPDATA" not in listing and "OLDDATA" in listing
    assert not z.ReplaceEmbedded(str(tmp_path / "missing.exe"), "X", str(z2))
    assert not reader.OpenMyEmbedded("ZIPDATA")
    assert "Failed to open my EXE" in reader.LastErrorText


# The EXE a call rewrites is replaced as a writer replaces its target: beside it and renamed
# over it, so it keeps its mode (an executable stays one) and a link at its path is followed as
# open(2) follows it (the file it names is rewritten, the link stays); nothing is left in the
# temporary folder or beside it.
@pytest.mark.parametrize("at", ["the file", "a link to it"])
def test_embedding_rewrites_the_exe_in_place_of_its_file(tmp_path, at):
    real, temp = tmp_path / "real.exe", tmp_path / "temp"
    make_exe(real)
    os.chmod(real, 0o751)
    temp.mkdir()
    exe = real
    if at == "a link to it":
        exe = tmp_path / "host.exe"
        os.symlink("real.exe", exe)
    zpath, z2 = tmp_path / "data.zip", tmp_path / "two.zip"
    for p, names in ((zpath, "a"), (z2, "bc")):
        with zipfile.ZipFile(p, "w") as zf:
            for n in names:
                zf.writestr(n, n * 100)
    z = varnok2.Zip()
    z.TempDir = str(temp)
    reader = varnok2.Zip()
    for call, args, entries in (("AddEmbedded", (str(zpath),), 1),
                                ("ReplaceEmbedded", (str(z2),), 2),
                                ("RemoveEmbedded", (), None)):
        assert getattr(z, call)(str(exe), "ZIPDATA", *args), z.LastErrorText
        assert stat.S_IMODE(os.stat(real).st_mode) == 0o751, call
        assert os.path.islink(exe) == (at == "a link to it"), call
        if entries:
            assert reader.OpenEmbedded(str(real), "ZIPDATA"), reader.LastErrorText
            assert reader.NumEntries == entries
        else:
            assert not reader.OpenEmbedded(str(real), "ZIPDATA")
    assert os.listdir(temp) == []
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["data.zip", "real.exe", "temp", "two.zip"] + (["host.exe"] if exe != real else []))


def test_embedding_refused_when_other_sections_would_move(tmp_path):
    exe = tmp_path / "after.exe"
    make_exe(exe, "--after")
    before = exe.read_bytes()
    zpath = tmp_path / "d.zip"
    with zipfile.ZipFile(zpath, "w") as zf:
        zf.writestr("x", "y" * 10000)
    z = varnok2.Zip()
    z.TempDir = str(tmp_path)
    assert not z.AddEmbedded(str(exe), "ZIPDATA", str(zpath))
    assert "sections after the resource section would move" in z.LastErrorText
    assert exe.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith("vnZ")] == []


# Every archive extract holds its root from the call's start. Two FIFOs in the root pace the
# run: the first is read to its end once the run opens it; then the root is moved away and a
# link to another folder put at its path, or the process's current directory, which a relative
# root is read from, becomes that other folder; then the second is read. The folder and files
# after them go where the run began; nothing reaches the other folder, not even the folder
# entry's time to a folder of its name there.
PACED = [("p1", b"x" * 10), ("p2", b"y" * 10), ("sub", None), ("sub/c.txt", b"cc"),
         ("b.txt", b"bb")]


def paced_zip(path):
    with zipfile.ZipFile(path, "w") as zf:
        for name, data in PACED:
            zf.writestr(name + "/" if data is None else name, data or b"")


def paced_tar(path):
    import io
    import tarfile
    with tarfile.open(path, "w") as tf:
        for name, data in PACED:
            info = tarfile.TarInfo(name)
            info.type = tarfile.DIRTYPE if data is None else tarfile.REGTYPE
            info.size = len(data or b"")
            tf.addfile(info, io.BytesIO(data or b""))


def fifo_bytes(path):
    """What a writer puts into the FIFO, once one comes (b"" when none does): the reader's open
    does not wait, so a run that failed before the FIFO ends the test rather than hanging it."""
    import select
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        got = b""
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        if not poller.poll(120_000):
            return got
        while True:
            poller.poll(120_000)
            piece = os.read(fd, 4096)
            if not piece:
                return got
            got += piece
    finally:
        os.close(fd)


def unzip(archive, root):
    z = varnok2.Zip()
    return z, lambda: z.OpenZip(archive) and z.Unzip(root) == 4


def untar(archive, root):
    t = varnok2.Tar()
    t.UntarFromDir = root
    return t, lambda: t.Untar(archive) == 5


def extract_exe(archive, root):
    z = varnok2.Zip()
    return z, lambda: z.ExtractExe(archive, root)


@pytest.mark.parametrize("make,run", [
    (paced_zip, unzip), (paced_tar, untar),
    (lambda p: open(p, "wb").write(b"MZ stub" * 10 + sfx_stream(PACED)), extract_exe)],
    ids=["Zip.Unzip", "Tar.Untar", "Zip.ExtractExe"])
@pytest.mark.parametrize("change", ["root swapped for a link", "another current directory"])
def test_the_root_is_held_from_the_start_of_an_extract(tmp_path, monkeypatch, make, run, change):
    import threading
    root, moved, other = tmp_path / "root", tmp_path / "moved", tmp_path / "other"
    root.mkdir()
    (other / "sub").mkdir(parents=True)
    os.utime(other / "sub", (1000, 1000))
    os.mkfifo(root / "p1")
    os.mkfifo(root / "p2")
    archive = tmp_path / "archive"
    make(str(archive))
    monkeypatch.chdir(tmp_path)
    obj, call = run(str(archive), str(root) if change == "root swapped for a link" else "root")
    result = []
    runner = threading.Thread(target=lambda: result.append(call()))
    runner.start()
    first = fifo_bytes(root / "p1")
    if change == "root swapped for a link":
        os.rename(root, moved)
        os.symlink(other, root)
    else:
        os.rename(root, moved)  # where the run's files are looked for below
        os.chdir(other)
    second = fifo_bytes(moved / "p2")
    runner.join()
    assert (first, second) == (b"x" * 10, b"y" * 10), obj.LastErrorText
    assert os.listdir(other) == ["sub"] and os.listdir(other / "sub") == [], obj.LastErrorText
    assert os.stat(other / "sub").st_mtime == 1000, "the other folder's sub got the entry's time"
    assert result == [True], obj.LastErrorText
    assert (moved / "sub" / "c.txt").read_bytes() == b"cc"
    assert (moved / "b.txt").read_bytes() == b"bb"
