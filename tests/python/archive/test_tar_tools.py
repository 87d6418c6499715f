"""TAR archives against real tools: ours read by GNU tar and bsdtar, theirs
(and `tar cf - | compress`) extracted by ours, Debian packages checked by
dpkg-deb and ar, and the TAR members of Gzip and UnixCompress."""
import base64
import gzip
import os
import subprocess
import tarfile

import pytest
import varnok2

from tar_tree import LONG_DIR, make_tree, tree_snapshot

WRITERS = {"tar": "WriteTar", "tar.gz": "WriteTarGz", "tar.bz2": "WriteTarBz2"}


def run(cmd, **kw):
    res = subprocess.run(cmd, capture_output=True, timeout=60, **kw)
    assert res.returncode == 0, (cmd, res.stderr)
    return res.stdout


@pytest.fixture(name="src_tree")
def src_tree_fixture(tmp_path):
    root = make_tree(str(tmp_path / "src"))
    # A symbolic link in the tree is archived as the file it leads to.
    os.symlink("a.txt", os.path.join(root, "link.txt"))
    return root


def modes(root):
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            full = os.path.join(dirpath, n)
            out[os.path.relpath(full, root)] = os.lstat(full).st_mode & 0o7777
    return out


@pytest.mark.parametrize("kind", sorted(WRITERS))
@pytest.mark.parametrize("fmt", ["gnu", "ustar", "pax"])
@pytest.mark.parametrize("tool", [["tar", "-xpf"], ["bsdtar", "-xpf"]])
def test_tools_extract_ours(tmp_path, src_tree, fmt, kind, tool):
    if fmt == "ustar":
        os.remove(os.path.join(src_tree, LONG_DIR, "f" * 200))
    arc = tmp_path / ("o." + kind)
    t = varnok2.Tar()
    t.WriteFormat = fmt
    assert t.AddDirRoot(src_tree)
    assert getattr(t, WRITERS[kind])(str(arc)), t.LastErrorText
    out = tmp_path / "out"
    out.mkdir()
    run(tool + [str(arc), "-C", str(out)])
    want = tree_snapshot(src_tree)
    got = tree_snapshot(str(out))
    assert got == want
    assert os.path.isfile(out / "link.txt") and not os.path.islink(out / "link.txt")
    for rel, mode in modes(str(out)).items():
        isdir = os.path.isdir(out / rel)
        assert mode == (0o755 if isdir or rel.endswith(".sh") else 0o644), rel


GNU_FORMATS = ["gnu", "ustar", "posix", "oldgnu"]


@pytest.mark.parametrize("fmt", GNU_FORMATS)
@pytest.mark.parametrize("method", ["Untar", "UntarGz", "UntarBz2", "UntarZ"])
def test_ours_extracts_gnu_tar(tmp_path, src_tree, fmt, method):
    os.remove(os.path.join(src_tree, "link.txt"))
    if fmt == "ustar":
        os.remove(os.path.join(src_tree, LONG_DIR, "f" * 200))
    plain = run(["tar", "--format=" + fmt, "-cf", "-", "-C", src_tree, "."])
    pack = {"Untar": None, "UntarGz": ["gzip", "-c", "-n"], "UntarBz2": ["bzip2", "-c"],
            "UntarZ": ["compress", "-c", "-f"]}[method]
    data = run(pack, input=plain) if pack else plain
    arc = tmp_path / "in.bin"
    arc.write_bytes(data)
    out = tmp_path / "out"
    t = varnok2.Tar()
    t.UntarFromDir = str(out)
    result = getattr(t, method)(str(arc))
    assert result is True or result > 0, t.LastErrorText
    assert tree_snapshot(str(out)) == tree_snapshot(src_tree)


def test_base256_fields(tmp_path):
    src = tmp_path / "f"
    src.write_bytes(b"12345")
    os.utime(src, (1_234_567_890, 1_234_567_890))
    # GNU tar writes a uid of 8 digits or more in base-256 form.
    arc = run(["tar", "--format=gnu", "--owner=u:3000000", "--group=g:3000001", "-cf", "-",
               "-C", str(tmp_path), "f"])
    block = bytearray(arc[:512])
    assert block[108] & 0x80 and block[116] & 0x80
    # The size rewritten in base-256 form (as for 8 GiB and more).
    block[124:136] = b"\x80" + (5).to_bytes(11, "big")
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\0 " % sum(block)
    arc = bytes(block) + arc[512:]
    assert run(["tar", "-xOf", "-"], input=arc) == b"12345"
    t = varnok2.Tar()
    t.UntarFromDir = str(tmp_path / "o")
    t.CaptureXmlListing = True
    assert t.UntarFromMemory(memoryview(arc)) == 1, t.LastErrorText
    assert (tmp_path / "o" / "f").read_bytes() == b"12345"
    assert int(os.stat(tmp_path / "o" / "f").st_mtime) == 1_234_567_890
    assert "<uid>3000000</uid>" in t.XmlListing and "<gid>3000001</gid>" in t.XmlListing


def test_create_deb_passes_dpkg(tmp_path):
    ctl = tmp_path / "ctl"
    ctl.mkdir()
    (ctl / "control").write_text("Package: vnk-demo\nVersion: 1.0\nArchitecture: all\n"
                                 "Maintainer: Nobody <nobody@example.com>\n"
                                 "Description: demo package\n")
    data = tmp_path / "data" / "usr" / "share" / "vnk"
    data.mkdir(parents=True)
    (data / "readme.txt").write_text("hello\n")
    t = varnok2.Tar()
    t.WriteFormat = "gnu"
    t.UserName = t.GroupName = "root"
    t.UserId = t.GroupId = 0
    t.AddFile2(str(ctl / "control"), "./control")
    assert t.WriteTarGz(str(tmp_path / "control.tar.gz")), t.LastErrorText
    t.ClearDirRootsAndFiles()
    t.DirPrefix = "."
    assert t.AddDirRoot(str(tmp_path / "data"))
    assert t.WriteTarGz(str(tmp_path / "data.tar.gz")), t.LastErrorText
    deb = tmp_path / "vnk.deb"
    assert t.CreateDeb(str(tmp_path / "control.tar.gz"), str(tmp_path / "data.tar.gz"), str(deb))
    info = run(["dpkg-deb", "--info", str(deb)]).decode()
    assert "Package: vnk-demo" in info
    listing = run(["dpkg-deb", "-c", str(deb)]).decode()
    assert "./usr/share/vnk/readme.txt" in listing
    assert run(["ar", "t", str(deb)]).decode().split() == [
        "debian-binary", "control.tar.gz", "data.tar.gz"]


def test_gzip_untargz_and_xfdl(tmp_path, src_tree):
    os.remove(os.path.join(src_tree, "link.txt"))
    plain = run(["tar", "-cf", "-", "-C", src_tree, "."])
    gz = tmp_path / "a.tgz"
    with open(gz, "wb") as f:
        # A header with FNAME and FCOMMENT.
        f.write(b"\x1f\x8b\x08\x18\0\0\0\0\0\x03name.tar\0a comment\0")
        f.write(gzip.compress(plain)[10:])
    g = varnok2.Gzip()
    out = tmp_path / "out"
    assert g.UnTarGz(str(gz), str(out), 1), g.LastErrorText
    assert g.Comment == "a comment" and g.Filename == "name.tar"
    assert tree_snapshot(str(out)) == tree_snapshot(src_tree)

    xml = '<?xml version="1.0" encoding="UTF-8"?><form>caf\u00e9</form>'
    body = base64.b64encode(gzip.compress(xml.encode())).decode()
    assert g.XfdlToXml("application/vnd.xfdl; content-encoding=\"base64-gzip\"\n" + body) == xml
    raw = xml.encode("cp1252").replace(b' encoding="UTF-8"', b"")
    # asc-gzip blocks: lengths, two header bytes, raw deflate.
    import zlib
    co = zlib.compressobj(9, zlib.DEFLATED, -15)
    deflated = co.compress(raw) + co.flush()
    block = (len(deflated) + 2).to_bytes(2, "big") + len(raw).to_bytes(2, "big") + b"\x78\x9c" + deflated
    text = g.XfdlToXml("application/vnd.xfdl; content-encoding=\"ASC-GZIP\"\n"
                       + base64.b64encode(block).decode())
    assert text == raw.decode("cp1252"), g.LastErrorText


def test_unixcompress_untarz(tmp_path, src_tree):
    os.remove(os.path.join(src_tree, "link.txt"))
    plain = run(["tar", "-cf", "-", "-C", src_tree, "."])
    z = tmp_path / "a.tar.Z"
    z.write_bytes(run(["compress", "-c", "-f"], input=plain))
    u = varnok2.UnixCompress()
    out = tmp_path / "out"
    assert u.UnTarZ(str(z), str(out), 1), u.LastErrorText
    assert tree_snapshot(str(out)) == tree_snapshot(src_tree)
    gz = tmp_path / "a.tar.gz"
    gz.write_bytes(gzip.compress(plain))
    assert not u.UnTarZ(str(gz), str(tmp_path / "o2"), 1)
    assert "Invalid compressed data (7)" in u.LastErrorText


def test_streaming_edge_cases(tmp_path):
    # Through .tar.gz, which feeds the streaming face.
    import io
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tf:
        info = tarfile.TarInfo("a")
        info.size = 1000
        tf.addfile(info, io.BytesIO(b"q" * 1000))
    whole = buf.getvalue()
    cases = [
        # (bytes, expected result, expected log text)
        (whole[:1024], False, "Unexpected end of archive file."),
        (whole[:1536], True, None),
        (whole[:1536] + b"s" * 300, True, "Improperly terminated TAR archive."),
        (whole + b"garbage after the end", True, None),
    ]
    for i, (data, ok, text) in enumerate(cases):
        path = tmp_path / f"{i}.tar.gz"
        path.write_bytes(gzip.compress(data))
        t = varnok2.Tar()
        t.UntarFromDir = str(tmp_path / str(i))
        assert t.UntarGz(str(path)) is ok, (i, t.LastErrorText)
        if text:
            assert text in t.LastErrorText
        assert t.UntarGz(str(path)) is ok  # the same object streams again
