"""Names and traditional-encryption passwords in the names' code page:
Python's zipfile and Info-ZIP's zip/unzip read what we write, and we read
what zip writes."""
import io
import shutil
import subprocess
import zipfile

import pytest
import varnok2

PASSWORD = "pässwörd"
CHARSET = {437: "cp437", 65001: "utf-8"}


def write_zip(path, names, code_page=None, password=None):
    z = varnok2.Zip()
    z.NewZip(str(path))
    if code_page:
        z.OemCodePage = code_page
    if password:
        z.PasswordProtect = True
        z.EncryptPassword = password
    for name in names:
        assert z.AppendData(name, memoryview(name.encode() * 20)) is not None
    assert z.WriteZipAndClose(), z.LastErrorText


@pytest.mark.parametrize("name,flagged", [("日本.txt", True), ("café.txt", False),
                                          ("plain.txt", False)])
def test_names_without_an_oem_form_are_utf8(tmp_path, name, flagged):
    path = tmp_path / "names.zip"
    write_zip(path, [name])
    with zipfile.ZipFile(path) as zf:
        info = zf.infolist()[0]
        assert info.filename == name
        assert bool(info.flag_bits & 0x800) == flagged
        assert zf.read(name) == name.encode() * 20
    z = varnok2.Zip()
    assert z.OpenZip(str(path))
    assert z.GetEntryByIndex(0).FileName == name


@pytest.mark.parametrize("code_page", [437, 65001])
def test_traditional_password_in_the_names_charset(tmp_path, code_page):
    path = tmp_path / "secret.zip"
    write_zip(path, ["a.txt"], code_page, PASSWORD)
    pwd = PASSWORD.encode(CHARSET[code_page])
    with zipfile.ZipFile(path) as zf:
        assert zf.read("a.txt", pwd=pwd) == b"a.txt" * 20
    if shutil.which("unzip"):
        out = subprocess.run([b"unzip", b"-p", b"-P", pwd, str(path).encode(), b"a.txt"],
                             capture_output=True, timeout=60)
        assert out.returncode == 0 and out.stdout == b"a.txt" * 20
    z = varnok2.Zip()
    assert z.OpenZip(str(path))
    z.OemCodePage = code_page
    z.DecryptPassword = PASSWORD
    e = z.GetEntryByIndex(0)
    assert bytes(e.Inflate()) == b"a.txt" * 20 and e.LastMethodSuccess


@pytest.mark.skipif(not shutil.which("zip"), reason="needs Info-ZIP zip")
def test_reads_a_zip_program_archive_with_a_utf8_password(tmp_path):
    (tmp_path / "a.txt").write_bytes(b"from the zip program\n" * 10)
    subprocess.run([b"zip", b"-q", b"-P", PASSWORD.encode(), b"s.zip", b"a.txt"],
                   cwd=tmp_path, check=True, timeout=60)
    z = varnok2.Zip()
    assert z.OpenZip(str(tmp_path / "s.zip"))
    z.OemCodePage = 65001
    z.DecryptPassword = PASSWORD
    assert bytes(z.GetEntryByIndex(0).Inflate()) == b"from the zip program\n" * 10


NAMES = ["日本.txt", "€uro.txt", "café.txt", "plain.txt"]


@pytest.mark.skipif(not shutil.which("unzip") or not shutil.which("7z"), reason="needs unzip and 7z")
def test_unzip_and_7z_list_and_extract_every_name(tmp_path):
    """A UTF-8 name under bit 11 also carries the Unicode Path field, so Info-ZIP's unzip
    (which reads the header name in its own code page) lists and extracts it right."""
    path = tmp_path / "names.zip"
    write_zip(path, NAMES)
    env = {"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"}
    listed = subprocess.run(["unzip", "-Z1", str(path)], capture_output=True, env=env, timeout=60)
    assert listed.returncode == 0
    assert listed.stdout.decode().splitlines() == NAMES
    out = tmp_path / "out"
    r = subprocess.run(["unzip", "-q", "-d", str(out), str(path)], capture_output=True, env=env,
                       timeout=60)
    assert r.returncode == 0, r.stderr
    assert sorted(p.name for p in out.iterdir()) == sorted(NAMES)
    for name in NAMES:
        assert (out / name).read_bytes() == name.encode() * 20
    seven = subprocess.run(["7z", "l", "-slt", str(path)], capture_output=True, env=env, timeout=60)
    paths = [line[7:] for line in seven.stdout.decode().splitlines() if line.startswith("Path = ")]
    assert paths[1:] == NAMES  # the first is the archive itself
    with zipfile.ZipFile(path) as zf:
        assert zf.namelist() == NAMES
