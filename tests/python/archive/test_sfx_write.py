"""Self-extracting EXEs written by WriteExe and WriteExeToMemory: the image
is checked with pefile (sections, version strings, icon), the appended
archive stream with an independent Python reader (zlib, and AES from the
cryptography package), ExtractExe reproduces the files, and, where wine is
installed, the EXE itself unpacks them."""
import contextlib
import hashlib
import os
import re
import shutil
import struct
import subprocess
import time
import zipfile
import zlib

import pefile
import pytest
import varnok2
from traced_child import traced_child

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures", "pe")
START, CHECK, CHECK_TEXT, ENTRY = 0x5A3C91E7, 0xA61F4D82, b"VnSx", 0x6D27E59B
RANDOM = os.urandom(300_000)
TEXT = b"line of text for the self-extractor\n" * 5000


def aes_decrypt(key, data):
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    dec = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).decryptor()
    u = padding.PKCS7(128).unpadder()
    return u.update(dec.update(data) + dec.finalize()) + u.finalize()


def key_for(password, code):
    d1 = hashlib.md5(password).digest()
    d2 = hashlib.md5(password + b"2").digest()
    return [d1, d1 + d2[:8], d1 + d2][code]


def read_stream(exe, password=None):
    """The archive after the stub: (header, args, [(type, name, data)])."""
    at = exe.index(struct.pack("<II", START, CHECK)) + 8
    version, enc, code = struct.unpack_from("<IBB", exe, at)
    at += 6
    args = {}
    while True:
        (n,) = struct.unpack_from("<H", exe, at)
        at += 2
        if n == 0:
            break
        name = exe[at:at + n]
        (m,) = struct.unpack_from("<H", exe, at + n)
        args[name.decode()] = exe[at + n + 2:at + n + 2 + m].decode()
        at += n + 2 + m
    plain = lambda b: b
    if enc:
        key = key_for(password, code)
        plain = lambda b: aes_decrypt(key, b)
        assert plain(exe[at + 1:at + 1 + exe[at]]) == CHECK_TEXT
        at += 1 + exe[at]
    entries = []
    while True:
        marker, kind = struct.unpack_from("<IB", exe, at)
        assert marker == ENTRY
        at += 5
        if kind == 0:
            assert at == len(exe)
            return (version, enc, code), args, entries
        (n,) = struct.unpack_from("<H", exe, at)
        name = plain(exe[at + 2:at + 2 + n]).decode()
        at += 2 + n + 12
        data = b""
        while kind == 2:
            (word,) = struct.unpack_from("<I", exe, at)
            at += 4
            if word == 0:
                break
            body = plain(exe[at:at + (word & 0x7FFFFFFF)])
            at += word & 0x7FFFFFFF
            data += body if word & 0x80000000 else zlib.decompress(body, -15)
        entries.append((kind, name, data))


def sample_zip(tmp_path):
    src = tmp_path / "src"
    (src / "sub").mkdir(parents=True)
    (src / "sub" / "disk.txt").write_bytes(TEXT)
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "never.zip"))
    z.TempDir = str(tmp_path)
    z.AppendNewDir("docs/")
    z.AppendString("docs/readme.txt", "read me")
    z.AppendData("bin/random.dat", memoryview(RANDOM))
    z.AppendString("empty.txt", "")
    z.AppendFromDir = str(src)
    assert z.AppendFiles("*", True), z.LastErrorText
    return z


EXPECTED = {"docs/readme.txt": b"read me", "bin/random.dat": RANDOM, "empty.txt": b"",
            "sub/disk.txt": TEXT}


def version_strings(exe):
    pe = pefile.PE(data=exe)
    for info in pe.FileInfo[0]:
        if hasattr(info, "StringTable"):
            return pe, {k.decode(): v.decode() for k, v in info.StringTable[0].entries.items()}
    raise AssertionError("no version strings")


def resources(pe):
    """{type id: [resource ids]} of the image."""
    out = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        out[t.id] = [e.id if e.id is not None else str(e.name) for e in t.directory.entries]
    return out


def dialog_texts(pe, dialog_id):
    """The UTF-16 texts of a DIALOGEX template (caption, class and control texts)."""
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id != pefile.RESOURCE_TYPE["RT_DIALOG"]:
            continue
        for e in t.directory.entries:
            if e.id == dialog_id:
                lang = e.directory.entries[0].data.struct
                raw = pe.get_data(lang.OffsetToData, lang.Size)
                return raw.decode("utf-16-le", "replace")
    raise AssertionError("no dialog %d" % dialog_id)


def test_gui_stub_resources(tmp_path):
    z = sample_zip(tmp_path)
    pe = pefile.PE(data=bytes(z.WriteExeToMemory()))
    assert pe.OPTIONAL_HEADER.Subsystem == 2  # a Windows GUI program
    res = resources(pe)
    assert sorted(res[pefile.RESOURCE_TYPE["RT_DIALOG"]]) == [129, 130, 139, 140]
    assert res[pefile.RESOURCE_TYPE["RT_GROUP_ICON"]][0] == 137  # icon group 0
    assert res[pefile.RESOURCE_TYPE["RT_ICON"]] == [1]
    assert res[pefile.RESOURCE_TYPE["RT_ACCELERATOR"]] == [109]
    assert res[pefile.RESOURCE_TYPE["RT_VERSION"]] == [1]
    assert pefile.RESOURCE_TYPE["RT_STRING"] in res
    # Control classes are kept in capitals; Windows finds them by any case.
    main = dialog_texts(pe, 129)
    for text in ("&Unzip", "Close", "&Browse...", "MSCTLS_PROGRESS32", "Unzip to folder:"):
        assert text in main, text
    assert "OK" in dialog_texts(pe, 130) and "Cancel" in dialog_texts(pe, 130)
    assert "OK" in dialog_texts(pe, 139)
    assert "MSCTLS_PROGRESS32" in dialog_texts(pe, 140)
    imports = {d.dll.decode().lower() for d in pe.DIRECTORY_ENTRY_IMPORT}
    assert {"kernel32.dll", "user32.dll", "comctl32.dll"} <= imports
    # The stub written into an EXE still has its version placeholders filled.
    _, strings = version_strings(bytes(z.WriteExeToMemory()))
    assert not any("[--" in v for v in strings.values())


def test_auto_run_exe_unpacks_under_wine_without_input(tmp_path, wine_prefix):
    z = sample_zip(tmp_path)
    z.ExeNoInterface = True
    z.SetExeConfigParam("ProgressTitle", "Unpacking")
    z.SetExeConfigParam("ProgressWidth", "500")
    target = tmp_path / "auto"
    z.ExeUnzipDir = windows_path(target)
    path = tmp_path / "auto.exe"
    assert z.WriteExe(str(path)), z.LastErrorText
    r = run_wine(wine_prefix, path)
    if r.returncode != 0 and not target.exists():
        pytest.skip(f"wine could not run the program: {r.stderr[-300:]}")
    assert r.returncode == 0, r.stderr
    for name, data in EXPECTED.items():
        assert (target / name).read_bytes() == data, name
    out = tmp_path / "again"
    assert varnok2.Zip().ExtractExe(str(path), str(out))
    for name, data in EXPECTED.items():
        assert (out / name).read_bytes() == data, name


def test_write_exe_image_and_stream(tmp_path):
    z = sample_zip(tmp_path)
    z.SetExeConfigParam("ProductName", "P" * 60)
    z.SetExeConfigParam("CompanyName", "Abc")
    z.ExeUnzipDir = "C:\\target"
    path = tmp_path / "out.exe"
    assert z.WriteExe(str(path)), z.LastErrorText
    exe = path.read_bytes()
    # Entries added from memory carry the time of writing, so a second write
    # can differ in those stamps only: the image and every entry must match.
    again = bytes(z.WriteExeToMemory())
    start = exe.index(struct.pack("<II", START, CHECK))
    assert again[:start] == exe[:start]
    assert read_stream(again) == read_stream(exe)
    pe, strings = version_strings(exe)
    assert pe.sections[-1].Name.rstrip(b"\0") == b".rsrc"
    assert strings["ProductName"] == "P" * 49
    assert strings["CompanyName"] == "Abc" + " " * 29
    assert strings["FileDescription"] == "Self-Extracting Archive" + " " * 27
    assert strings["InternalName"] == "Varnok Self-Extractor".ljust(32)
    assert strings["OriginalFilename"] == "SaExtract.exe".ljust(32)
    assert strings["LegalCopyright"].strip() != "" and "[--" not in strings["LegalCopyright"]
    header, args, entries = read_stream(exe)
    assert header == (1, 0, 0)
    assert "<UnzipDir>C:\\target</UnzipDir>" in args["xmlConfig"]
    assert "<VersionCreatedBy>15.0.0</VersionCreatedBy>" in args["xmlConfig"]
    files = {name: data for kind, name, data in entries if kind == 2}
    dirs = {name for kind, name, data in entries if kind == 1}
    assert files == EXPECTED and "docs/" in {d.rstrip("/") + "/" for d in dirs}
    out = tmp_path / "x"
    assert varnok2.Zip().ExtractExe(str(path), str(out)), z.LastErrorText
    for name, data in EXPECTED.items():
        assert (out / name).read_bytes() == data, name
    assert (out / "docs").is_dir()


def test_write_exe_from_opened_zip_and_empty_zip(tmp_path):
    zpath = tmp_path / "in.zip"
    with zipfile.ZipFile(zpath, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("d/", "")
        zf.writestr("d/t.txt", TEXT)
        zf.writestr("stored.bin", RANDOM, zipfile.ZIP_STORED)
        zf.writestr("none", b"")
    z = varnok2.Zip()
    assert z.OpenZip(str(zpath)), z.LastErrorText
    _, _, entries = read_stream(bytes(z.WriteExeToMemory()))
    assert [(k, n) for k, n, _ in entries] == [(1, "d/"), (2, "d/t.txt"), (2, "stored.bin"),
                                               (2, "none")]
    assert [d for _, _, d in entries[1:]] == [TEXT, RANDOM, b""]
    empty = varnok2.Zip()
    empty.NewZip(str(tmp_path / "e.zip"))
    exe = bytes(empty.WriteExeToMemory())
    header, args, entries = read_stream(exe)
    assert entries == [] and list(args) == ["xmlConfig"]
    assert exe.endswith(b"\0\0" + struct.pack("<IB", ENTRY, 0))


@pytest.mark.parametrize("bits,code", [(128, 0), (192, 1), (256, 2), (0, 0)])
def test_write_exe_encrypted(tmp_path, bits, code):
    z = sample_zip(tmp_path)
    z.Encryption = 4
    z.EncryptKeyLength = bits
    z.EncryptPassword = "  s3cret  "
    exe = bytes(z.WriteExeToMemory())
    assert exe, z.LastErrorText
    header, _, entries = read_stream(exe, b"s3cret")
    assert header == (1, 1, code)
    assert {n: d for k, n, d in entries if k == 2} == EXPECTED
    path = tmp_path / "enc.exe"
    path.write_bytes(exe)
    reader = varnok2.Zip()
    reader.DecryptPassword = "wrong"
    assert not reader.ExtractExe(str(path), str(tmp_path / "no"))
    assert "Decryption password is incorrect." in reader.LastErrorText
    reader.DecryptPassword = "s3cret"
    assert reader.ExtractExe(str(path), str(tmp_path / "yes")), reader.LastErrorText
    assert (tmp_path / "yes" / "bin" / "random.dat").read_bytes() == RANDOM


def test_non_ascii_password_round_trip(tmp_path):
    z = sample_zip(tmp_path)
    z.Encryption = 4
    z.EncryptPassword = "p\u00e4ssw\u00f6rd"
    path = tmp_path / "u.exe"
    assert z.WriteExe(str(path)), z.LastErrorText
    _, _, entries = read_stream(path.read_bytes(), "p\u00e4ssw\u00f6rd".encode())
    assert {n: d for k, n, d in entries if k == 2} == EXPECTED
    reader = varnok2.Zip()
    reader.DecryptPassword = "p\u00e4ssw\u00f6rd"
    assert reader.ExtractExe(str(path), str(tmp_path / "out")), reader.LastErrorText
    assert (tmp_path / "out" / "sub" / "disk.txt").read_bytes() == TEXT
    reader.DecryptPassword = "passwort"
    assert not reader.ExtractExe(str(path), str(tmp_path / "no"))
    assert "Decryption password is incorrect." in reader.LastErrorText


def test_write_exe_failures(tmp_path):
    z = sample_zip(tmp_path)
    z.Encryption = 4
    path = tmp_path / "nopw.exe"
    path.write_bytes(b"old")
    assert not z.WriteExe(str(path))
    assert "Need password to write encrypted EXE" in z.LastErrorText
    assert path.read_bytes() == b"old"  # a failed write leaves the old file
    assert sorted(p.name for p in tmp_path.iterdir() if "nopw" in p.name) == ["nopw.exe"]
    assert not z.WriteExe(str(tmp_path / "missing_dir" / "x.exe"))
    assert z.LastErrorText


# The icon goes into the stub in memory: no file of the temporary folder holds the stub (a name
# there that another user could put a file or link at meanwhile), so a temporary folder that
# cannot be written fails nothing.
@pytest.mark.parametrize("temp", ["the default", "a folder that is not there"])
def test_write_exe_with_icon(tmp_path, temp):
    subprocess.run(["/usr/bin/python3", os.path.join(FIXTURES, "make_pngs.py"), str(tmp_path),
                    "16", "48"], check=True, timeout=60)
    ico = tmp_path / "new.ico"
    subprocess.run(["icotool", "-c", "-o", str(ico), str(tmp_path / "i16.png"),
                    str(tmp_path / "i48.png")], check=True, timeout=60)
    z = sample_zip(tmp_path)
    z.ExeIconFile = str(ico)
    if temp != "the default":
        z.TempDir = str(tmp_path / "no such folder")
    path = tmp_path / "icon.exe"
    assert z.WriteExe(str(path)), z.LastErrorText
    back = tmp_path / "back.ico"
    with open(back, "wb") as f:
        subprocess.run(["wrestool", "-x", "--type=14", str(path)], stdout=f, check=True, timeout=60)
    listing = subprocess.run(["icotool", "-l", str(back)], capture_output=True, text=True,
                             timeout=60).stdout
    assert "--width=16" in listing and "--width=48" in listing
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith("vnExe")] == []
    _, strings = version_strings(path.read_bytes())
    assert strings["ProductName"].strip() == "Varnok Zip Self-Extractor"
    out = tmp_path / "x"
    assert z.ExtractExe(str(path), str(out)), z.LastErrorText
    assert (out / "sub" / "disk.txt").read_bytes() == TEXT
    z.ExeIconFile = str(tmp_path / "missing.ico")
    assert z.WriteExe(str(path)), z.LastErrorText
    assert "Failed to use custom icon" in z.LastErrorText


# A file archived read-only is extracted without write bits, one archived writable over an
# existing 0444 file keeps that file's mode, as a replacement does; the bits are set on the file itself before
# it takes its name: once the file stands at the name no system call names the path (another
# user able to rename in the folder could by then have put a link there, and the change would go
# to the file it names).
def test_extract_exe_gives_read_only_bits_before_the_rename(tmp_path):
    src, out, trace = tmp_path / "src", tmp_path / "out", str(tmp_path / "trace")
    src.mkdir()
    out.mkdir()
    for name, mode in (("ro.txt", 0o444), ("rw.txt", 0o644)):
        (src / name).write_bytes(name.encode() * 100)
        os.chmod(src / name, mode)
    (out / "rw.txt").write_bytes(b"old")
    os.chmod(out / "rw.txt", 0o444)
    z = varnok2.Zip()
    z.NewZip(str(tmp_path / "never.zip"))
    z.AppendFromDir = str(src)
    assert z.AppendFiles("*", False), z.LastErrorText
    exe = tmp_path / "x.exe"
    assert z.WriteExe(str(exe)), z.LastErrorText
    code = ("import sys, varnok2\nz = varnok2.Zip()\n"
            "assert z.ExtractExe(sys.argv[1], sys.argv[2]), z.LastErrorText\n")
    calls = traced_child(code, [str(exe), str(out)], trace, "%file,fchmod")
    assert (out / "ro.txt").read_bytes() == b"ro.txt" * 100
    modes = {n: os.stat(out / n).st_mode & 0o777 for n in ("ro.txt", "rw.txt")}
    mask = os.umask(0)
    os.umask(mask)
    assert modes == {"ro.txt": 0o666 & ~mask & ~0o222, "rw.txt": 0o444}
    assert [c for c in calls if re.search(r"chmod\w*\(.*r[ow]\.txt", c)] == []


# wine, Xvfb and xdotool run without the sanitizer runtime the sanitizer run preloads.
TOOL_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


@pytest.fixture(scope="module")
def display():
    """One X server for the module: the stub is a GUI program."""
    if shutil.which("Xvfb") is None:
        pytest.skip("Xvfb (xvfb) is not installed")
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0",
                             "1024x768x24"], pass_fds=(w,), env=TOOL_ENV,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        pytest.skip("Xvfb did not start")
    yield ":" + number
    proc.kill()
    proc.wait(10)


@pytest.fixture(scope="module")
def wine_prefix(tmp_path_factory, display):
    if shutil.which("wine") is None:
        pytest.skip("wine is not installed")
    prefix = tmp_path_factory.mktemp("wineprefix")
    yield prefix, display
    env = dict(TOOL_ENV, WINEPREFIX=str(prefix), DISPLAY=display)
    subprocess.run(["wineserver", "-k"], env=env, timeout=60, capture_output=True)


def run_wine(prefix, exe, *args):
    prefix, display = prefix
    env = dict(TOOL_ENV, WINEPREFIX=str(prefix), WINEDEBUG="-all", LANG="C.UTF-8",
               WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=display)
    return subprocess.run(["wine", str(exe), *args], capture_output=True, text=True,
                          env=env, timeout=120, stdin=subprocess.DEVNULL)


def windows_path(p):
    return "Z:" + str(p).replace("/", "\\")


@pytest.mark.parametrize("bits", [128, 192, 256])
def test_written_exe_runs_under_wine(tmp_path, wine_prefix, bits):
    z = sample_zip(tmp_path)
    z.Encryption = 4
    z.EncryptKeyLength = bits
    z.EncryptPassword = "p\u00e4ss"
    z.ExeTitle = "Unpacking the samples"
    z.ExeNoInterface = True  # the progress window only: nothing waits for input
    path = tmp_path / "run.exe"
    assert z.WriteExe(str(path)), z.LastErrorText
    target = tmp_path / "unpacked"
    r = run_wine(wine_prefix, path, "-pwd", "p\u00e4ss", "-unzipDir", windows_path(target))
    if r.returncode != 0 and not target.exists() and "Decryption" not in r.stderr:
        pytest.skip(f"wine could not run the program: {r.stderr[-300:]}")
    assert r.returncode == 0, r.stderr
    assert "Unpacked into" in r.stdout
    for name, data in EXPECTED.items():
        assert (target / name).read_bytes() == data, name
    assert (target / "docs").is_dir()
    bad = run_wine(wine_prefix, path, "-pwd", "nope", "-unzipDir", windows_path(tmp_path / "bad"))
    assert bad.returncode != 0 and "Decryption password is incorrect." in bad.stderr
    assert not (tmp_path / "bad").exists()


def plain_stream(files):
    """An unencrypted archive stream of stored files, written here."""
    out = struct.pack("<IIIBB", START, CHECK, 1, 0, 0) + b"\0\0"
    for name, data in files:
        n = name.encode()
        out += struct.pack("<IBH", ENTRY, 2, len(n)) + n + struct.pack("<QI", 0x01D6000000000000, 32)
        out += struct.pack("<I", 0x80000000 | len(data)) + data + b"\0\0\0\0"
    return out + struct.pack("<IB", ENTRY, 0)


def test_stub_under_wine_keeps_names_inside(tmp_path, wine_prefix):
    empty = varnok2.Zip()
    empty.NewZip(str(tmp_path / "e.zip"))
    exe = bytes(empty.WriteExeToMemory())
    stub = exe[:exe.index(struct.pack("<II", START, CHECK))]
    path = tmp_path / "names.exe"
    path.write_bytes(stub + plain_stream([("../evil.txt", b"e"), ("/abs/z.txt", b"z"),
                                          ("a/../../up.txt", b"u"), ("ok/y.txt", b"y")]))
    target = tmp_path / "t" / "inner"
    r = run_wine(wine_prefix, path, "-unzipDir", windows_path(target))
    if r.returncode != 0 and not target.exists():
        pytest.skip(f"wine could not run the program: {r.stderr[-300:]}")
    assert r.returncode == 0, r.stderr
    assert (target / "abs" / "z.txt").read_bytes() == b"z"
    assert (target / "ok" / "y.txt").read_bytes() == b"y"
    assert not (tmp_path / "t" / "evil.txt").exists() and not (tmp_path / "up.txt").exists()
    assert sorted(p.name for p in (tmp_path / "t").iterdir()) == ["inner"]


def test_large_opened_entry_goes_through_a_temp_file(tmp_path):
    big = b"\0" * 40_000_001 + b"end"
    zpath = tmp_path / "big.zip"
    with zipfile.ZipFile(zpath, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("big.bin", big)
        zf.writestr("small.txt", "s")
    z = varnok2.Zip()
    z.TempDir = str(tmp_path)
    assert z.OpenZip(str(zpath)), z.LastErrorText
    path = tmp_path / "big.exe"
    assert z.WriteExe(str(path)), z.LastErrorText
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith("vnExe")] == []
    out = tmp_path / "out"
    assert z.ExtractExe(str(path), str(out)), z.LastErrorText
    assert hashlib.sha256((out / "big.bin").read_bytes()).digest() == hashlib.sha256(big).digest()
    assert (out / "small.txt").read_bytes() == b"s"


# The main window, driven through X input on the module's display. Wine maps
# a dialog's client area to one X window without a window manager, so the
# controls are found at their template positions (dialog units) scaled by
# the window's size over the template's.
MAIN_DLU, FIN_DLU = (300, 150), (200, 70)
UNZIP_FIELD, UNZIP_BTN, CLOSE_BTN = (120, 57), (203, 134), (263, 134)
FIN_OK = (163, 54)


class Gui:
    def __init__(self, display):
        if shutil.which("xdotool") is None:
            pytest.fail("xdotool (tools/packages/sfx.txt) is not installed")
        self.env = dict(TOOL_ENV, DISPLAY=display)

    def xdo(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                              env=self.env, timeout=10).stdout.split()

    def window(self, name, proc, seconds):
        """The visible top-level window of that name, waited for (bounded)."""
        end = time.monotonic() + seconds
        while True:
            found = self.xdo("search", "--onlyvisible", "--name", "^%s$" % name)
            if found:
                return found[0]
            if proc.poll() is not None or time.monotonic() >= end:
                return None
            time.sleep(0.1)

    def click(self, win, dlu, template):
        geo = dict(v.split("=") for v in self.xdo("getwindowgeometry", "--shell", win))
        x = dlu[0] * int(geo["WIDTH"]) // template[0]
        y = dlu[1] * int(geo["HEIGHT"]) // template[1]
        self.xdo("mousemove", "--window", win, x, y, "click", "1")


@contextlib.contextmanager
def gui_exe(prefix, exe):
    """The EXE running under wine without waiting for it; killed if a check fails first."""
    prefix, display = prefix
    env = dict(TOOL_ENV, WINEPREFIX=str(prefix), WINEDEBUG="-all", LANG="C.UTF-8",
               WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=display)
    proc = subprocess.Popen(["wine", str(exe)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, text=True, env=env)
    try:
        yield proc
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate(timeout=10)


def wait_for(check, seconds):
    end = time.monotonic() + seconds
    while not check() and time.monotonic() < end:
        time.sleep(0.1)
    return check()


def main_window_exe(tmp_path, title):
    z = sample_zip(tmp_path)
    z.ExeTitle = title
    z.ExeFinishNotifier = True
    z.ExeUnzipDir = windows_path(tmp_path / "default")
    path = tmp_path / "main.exe"
    assert z.WriteExe(str(path)), z.LastErrorText
    return path


def open_main_window(gui, proc, title):
    # The first run in a new prefix sets the prefix up, hence the longer wait.
    win = gui.window(title, proc, 60)
    if win is None:
        proc.kill()
        _, err = proc.communicate(timeout=10)
        pytest.skip(f"wine could not show the main window: {err[-300:]}")
    return win


def test_main_window_unzip_typed_folder_then_close(tmp_path, wine_prefix):
    gui = Gui(wine_prefix[1])
    path = main_window_exe(tmp_path, "Unzip by hand")
    target = tmp_path / "typed here"
    with gui_exe(wine_prefix, path) as proc:
        main = open_main_window(gui, proc, "Unzip by hand")
        gui.click(main, UNZIP_FIELD, MAIN_DLU)
        gui.xdo("key", "End", "shift+Home", "BackSpace")  # the default folder goes
        gui.xdo("type", "--delay", "5", windows_path(target))
        gui.click(main, UNZIP_BTN, MAIN_DLU)
        fin = gui.window("Finished", proc, 15)
        assert fin, "no finished notice"
        for name, data in EXPECTED.items():
            assert (target / name).read_bytes() == data, name
        assert (target / "docs").is_dir()
        assert not (tmp_path / "default").exists()
        gui.click(fin, FIN_OK, FIN_DLU)
        assert wait_for(lambda: not gui.window("Finished", proc, 0), 5)
        assert proc.poll() is None  # the main window stays until Close
        gui.click(main, CLOSE_BTN, MAIN_DLU)
        out, err = proc.communicate(timeout=10)
    assert proc.returncode == 0, err
    assert "Unpacked into " + windows_path(target) in out


def test_main_window_close_without_unzipping(tmp_path, wine_prefix):
    gui = Gui(wine_prefix[1])
    path = main_window_exe(tmp_path, "Close untouched")
    before = sorted(p.name for p in tmp_path.iterdir())
    with gui_exe(wine_prefix, path) as proc:
        main = open_main_window(gui, proc, "Close untouched")
        gui.click(main, CLOSE_BTN, MAIN_DLU)
        out, err = proc.communicate(timeout=10)
    assert proc.returncode == 10, err  # closed without unzipping
    assert "Unpacked" not in out
    assert sorted(p.name for p in tmp_path.iterdir()) == before


WRITE_LARGE_EXE = r"""
import sys, varnok2
zpath, temp, exe, named = sys.argv[1:5]
z = varnok2.Zip()
z.TempDir = temp if named == "TempDir" else ""
assert z.OpenZip(zpath), z.LastErrorText
assert z.WriteExe(exe), z.LastErrorText
"""


@pytest.mark.parametrize("named", ["TempDir", "TMPDIR"])
def test_a_large_entry_is_staged_in_a_file_no_name_in_the_temp_folder_reaches(
        tmp_path, monkeypatch, named):
    # Whoever may write the temporary folder could swap a named staging file between its
    # write and its read; the call names nothing inside it, and the EXE carries the entry.
    big = os.urandom(1 << 20) * 40 + b"end"
    zpath, temp, exe = tmp_path / "big.zip", tmp_path / "shared temp", tmp_path / "big.exe"
    temp.mkdir()
    temp.chmod(0o1777)
    monkeypatch.setenv("TMPDIR", str(temp))
    with zipfile.ZipFile(zpath, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("big.bin", big)
        zf.writestr("small.txt", "s")
    lines = traced_child(WRITE_LARGE_EXE, [str(zpath), str(temp), str(exe), named],
                         str(tmp_path / "trace"))
    inside = [line for line in lines if re.search('"%s/[^"]' % re.escape(str(temp)), line)]
    assert inside == []
    assert os.listdir(temp) == []
    _, _, entries = read_stream(exe.read_bytes())
    assert {name: data for _, name, data in entries} == {"big.bin": big, "small.txt": b"s"}
