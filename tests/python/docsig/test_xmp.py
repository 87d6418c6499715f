"""XMP in JPEG and TIFF files against exempi, exiv2, tiffdump and Pillow: the packets others
write read back through the Get members; the packets we write are read by them, and the rest
of the image is left as it was."""
import io
import os
import re
import shutil
import struct
import subprocess

import pytest

PIL = pytest.importorskip("PIL")
from PIL import Image  # noqa: E402

import varnok2  # noqa: E402
from pdf_helpers import CLEAN_ENV  # noqa: E402

for tool in ("exempi", "exiv2", "tiffdump", "tiffcp"):
    if not shutil.which(tool):
        pytest.skip(f"{tool} is needed", allow_module_level=True)


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, env=CLEAN_ENV)


def exiv2_props(path):
    out = {}
    for line in run("exiv2", "-PXkv", path).stdout.splitlines():
        key, _, value = line.partition(" ")
        out[key] = value.strip()
    return out


def jpeg(path, **kw):
    Image.linear_gradient("L").convert("RGB").resize((64, 48)).save(path, "JPEG", **kw)


def tiff(path, **kw):
    Image.linear_gradient("L").convert("RGB").resize((40, 30)).save(path, "TIFF", **kw)


def make_images(d):
    from PIL import ImageCms
    files = {}
    files["baseline.jpg"] = lambda p: jpeg(p)
    files["progressive.jpg"] = lambda p: jpeg(p, progressive=True)
    exif = Image.Exif()
    exif[0x010F] = "Maker"
    files["exif.jpg"] = lambda p: jpeg(p, exif=exif.tobytes())
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    files["icc.jpg"] = lambda p: jpeg(p, icc_profile=icc)
    files["comment.jpg"] = lambda p: jpeg(p, comment=b"a COM segment")
    files["le.tif"] = lambda p: tiff(p)
    files["lzw.tif"] = lambda p: tiff(p, compression="tiff_lzw")
    files["multipage.tif"] = lambda p: Image.new("RGB", (16, 12), (1, 2, 3)).save(
        p, save_all=True, append_images=[Image.new("L", (8, 8), 77)])
    paths = {}
    for name, make in files.items():
        paths[name] = os.path.join(d, name)
        make(paths[name])
    be = os.path.join(d, "be.tif")
    subprocess.run(["tiffcp", "-B", paths["le.tif"], be], check=True, env=CLEAN_ENV)
    paths["be.tif"] = be
    exif_tif = os.path.join(d, "exififd.tif")
    shutil.copy(paths["le.tif"], exif_tif)
    subprocess.run(["exiv2", "-M", "set Exif.Photo.UserComment charset=Ascii hello", exif_tif], check=True,
                   env=CLEAN_ENV)
    paths["exififd.tif"] = exif_tif
    return paths


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    return make_images(str(tmp_path_factory.mktemp("xmp")))


IMAGES = ["baseline.jpg", "progressive.jpg", "exif.jpg", "icc.jpg", "comment.jpg", "le.tif", "be.tif", "lzw.tif",
          "multipage.tif", "exififd.tif"]


def jpeg_segments(data):
    """(marker, bytes) of each segment before the scan, and the rest from the scan on."""
    segs, pos = [], 2
    while data[pos] == 0xFF:
        code = data[pos + 1]
        if code == 0xDA:
            return segs, data[pos:]
        n = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        segs.append((code, data[pos:pos + 2 + n]))
        pos += 2 + n
    return segs, data[pos:]


def tiff_tags(path):
    """tiffdump's lines, without tag 700, the strip offsets and the directory offsets."""
    lines = []
    for line in run("tiffdump", path).stdout.splitlines()[2:]:
        if line.startswith(("700 ", "StripOffsets", "Directory", "34665")):
            continue
        lines.append(line)
    return lines


def same_pixels(a, b):
    with Image.open(a) as x, Image.open(b) as y:
        n = getattr(x, "n_frames", 1)
        assert n == getattr(y, "n_frames", 1)
        for i in range(n):
            x.seek(i)
            y.seek(i)
            assert x.tobytes() == y.tobytes()


@pytest.mark.parametrize("name", IMAGES)
def test_packets_of_others_read_back(images, tmp_path, name):
    path = str(tmp_path / name)
    shutil.copy(images[name], path)
    assert run("exempi", "-w", "-s", "xmp:Label", "-v", "Label & <ä>", path).returncode == 0
    r = run("exiv2", "-M", "set Xmp.dc.subject XmpBag one", "-M", "set Xmp.dc.subject two",
            "-M", "set Xmp.dc.title lang=x-default A title", path)
    assert r.returncode == 0, r.stderr
    x = varnok2.Xmp()
    assert x.LoadAppFile(path), x.LastErrorText
    assert x.NumEmbedded == 1
    doc = x.GetEmbedded(0)
    assert x.GetSimpleStr(doc, "xmp:Label") == run("exempi", "-g", "xmp:Label", path).stdout.strip()
    props = exiv2_props(path)
    arr = x.GetArray(doc, "dc:subject")
    assert [arr.GetString(i) for i in range(arr.Count)] == props["Xmp.dc.subject"].split(", ")
    title = x.GetArray(doc, "dc:title")
    assert title.GetString(0) == props["Xmp.dc.title"].replace('lang="x-default" ', "")


def save_to(x, out, save):
    """Saves through SaveAppFile, or SaveToBuffer and a write of its bytes."""
    if save == "file":
        assert x.SaveAppFile(out), x.LastErrorText
    else:
        data = bytes(x.SaveToBuffer())
        assert x.LastMethodSuccess, x.LastErrorText
        open(out, "wb").write(data)


@pytest.mark.parametrize("name", IMAGES)
@pytest.mark.parametrize("save", ["file", "buffer"])
def test_our_packets_are_read_by_others(images, tmp_path, name, save):
    src = images[name]
    out = str(tmp_path / ("out" + os.path.splitext(name)[1]))
    x = varnok2.Xmp()
    if save == "file":
        assert x.LoadAppFile(src)
    else:
        assert x.LoadFromBuffer(memoryview(open(src, "rb").read()), os.path.splitext(name)[1][1:])
    doc = x.NewXmp()
    assert x.AddSimpleStr(doc, "dc:format", "image & <x> ä")
    assert x.AddSimpleInt(doc, "xmp:Rating", 4)
    sa = varnok2.StringArray()
    for v in ("a&b", "<c>", "ä"):
        sa.Append(v)
    assert x.AddArray(doc, "bag", "dc:subject", sa)
    assert x.AddArray(doc, "rdf:Seq", "dc:creator", sa)
    assert x.AddStructProp(doc, "xmpMM:DerivedFrom", "xmpMM:DocumentID", "doc-1")
    assert x.AddSimpleStr(doc, "photoshop:City", "gone")
    assert x.RemoveSimple(doc, "photoshop:City")
    assert x.Append(doc)
    save_to(x, out, save)
    assert run("exempi", "-g", "dc:format", out).stdout.strip() == "image & <x> ä"
    props = exiv2_props(out)
    assert props["Xmp.dc.format"] == "image & <x> ä"
    assert props["Xmp.xmp.Rating"] == "4"
    assert props["Xmp.dc.subject"] == "a&b, <c>, ä"
    assert props["Xmp.dc.creator"] == "a&b, <c>, ä"
    assert "Xmp.photoshop.City" not in props
    same_pixels(src, out)
    if name.endswith(".jpg"):
        a, _ = jpeg_segments(open(src, "rb").read())
        b, rest_b = jpeg_segments(open(out, "rb").read())
        assert [s for s in b if not (s[0] == 0xE1 and b"ns.adobe.com/xap" in s[1][:40])] == a
        assert rest_b == jpeg_segments(open(src, "rb").read())[1]
    else:
        assert tiff_tags(out) == tiff_tags(src)


def test_round_trip_and_removal_jpeg(images, tmp_path):
    src = str(tmp_path / "x.jpg")
    shutil.copy(images["baseline.jpg"], src)
    run("exempi", "-w", "-s", "xmp:Label", "-v", "keep", src)
    before = open(src, "rb").read()
    x = varnok2.Xmp()
    assert x.LoadFromBuffer(memoryview(before), "jpg")
    assert bytes(x.SaveToBuffer()) == before  # nothing changed: the same bytes
    assert x.RemoveEmbedded(0)
    assert not x.RemoveEmbedded(5)  # a wrong index fails
    removed = bytes(x.SaveToBuffer())
    assert b"ns.adobe.com/xap/1.0/\x00" not in removed
    segs_before, scan = jpeg_segments(before)
    segs_after, scan2 = jpeg_segments(removed)
    assert segs_after == [s for s in segs_before if not (s[0] == 0xE1 and b"xap/1.0/" in s[1][:40])]
    assert scan == scan2


def test_new_packet_wrapper_and_place(images):
    x = varnok2.Xmp()
    assert x.LoadFromBuffer(memoryview(open(images["baseline.jpg"], "rb").read()), "JPG ")
    assert x.NumEmbedded == 0
    assert x.Append(x.NewXmp())
    out = bytes(x.SaveToBuffer())
    segs, scan = jpeg_segments(out)
    code, seg = segs[-1]
    assert code == 0xE1 and seg[4:33] == b"http://ns.adobe.com/xap/1.0/\x00"
    packet = seg[33:]
    assert packet.startswith(b"<?xpacket begin=") and packet.endswith(b"<?xpacket end='w'?>")
    assert packet.count(b" " * 100 + b"\n") == 40


def test_tiff_packet_removed_and_added(images, tmp_path):
    src = str(tmp_path / "t.tif")
    shutil.copy(images["le.tif"], src)
    run("exempi", "-w", "-s", "xmp:Label", "-v", "x", src)
    x = varnok2.Xmp()
    assert x.LoadAppFile(src) and x.NumEmbedded == 1
    assert x.RemoveAllEmbedded()
    out = str(tmp_path / "none.tif")
    assert x.SaveAppFile(out)
    assert "700 (0x2bc)" not in run("tiffdump", out).stdout
    same_pixels(src, out)
    # Loaded from memory, the TIFF is found by its header whatever the type word says.
    y = varnok2.Xmp()
    assert y.LoadFromBuffer(memoryview(open(out, "rb").read()), "tif")
    assert y.Append(y.NewXmp())
    data = bytes(y.SaveToBuffer())
    assert y.LastMethodSuccess
    p = str(tmp_path / "added.tif")
    open(p, "wb").write(data)
    assert re.search(r"700 \(0x2bc\) BYTE \(1\)", run("tiffdump", p).stdout)
    same_pixels(src, p)


def test_property_members(tmp_path):
    x = varnok2.Xmp()
    doc = x.NewXmp()
    assert x.AddSimpleStr(doc, "dc:format", "image/jpeg")
    assert x.GetSimpleStr(doc, "dc:format") == "image/jpeg"
    assert x.AddSimpleStr(doc, "dc:format", "image/png")
    assert x.GetSimpleStr(doc, "dc:format") == "image/png"
    sa = varnok2.StringArray()
    sa.Append("one")
    sa.Append("two")
    assert x.AddArray(doc, "Bag", "dc:subject", sa)
    assert x.AddSimpleStr(doc, "dc:subject", "three")
    arr = x.GetArray(doc, "dc:subject")
    assert [arr.GetString(i) for i in range(arr.Count)] == ["one", "two", "three"]
    for inner in (True, False):
        x.StructInnerDescrip = inner
        name = "xmpMM:Derived%d" % inner
        assert x.AddStructProp(doc, name, "xmpMM:a", "1")
        assert x.AddStructProp(doc, name, "xmpMM:b", "2")
        names = x.GetStructPropNames(doc, name)
        assert [names.GetString(i) for i in range(names.Count)] == ["xmpMM:a", "xmpMM:b"]
        assert x.GetStructValue(doc, name, "xmpMM:b") == "2"
        assert x.RemoveStructProp(doc, name, "xmpMM:a")
        assert x.GetStructValue(doc, name, "xmpMM:a") == "" and not x.LastMethodSuccess
        assert ('<%s rdf:parseType="Resource">' % name in doc.GetXml()) == (not inner)
    assert x.GetSimpleInt(doc, "xmp:Missing") == -1 and not x.LastMethodSuccess
    x.AddNsMapping("xmlns:my", "http://example.com/my/")
    x.AddNsMapping("dc", "http://wrong/")
    assert x.AddSimpleStr(doc, "my:thing", "v")
    assert 'xmlns:my="http://example.com/my/"' in doc.GetXml()
    assert "http://wrong/" not in doc.GetXml()
    assert x.RemoveSimple(doc, "my:thing")
    assert "xmlns:my" not in doc.GetXml()  # its description went with its last property


# Hostile JPEG and TIFF files: bounded, the target kept, no temporary file left.
def jpeg_with(body):
    return b"\xff\xd8" + body


def tiff_le(ifds_blob, first=8):
    return b"II*\x00" + struct.pack("<I", first) + ifds_blob


def ifd(entries, next_off=0):
    return struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries) + struct.pack(
        "<I", next_off)


HOSTILE = {
    "jpeg-length-past-end": ("jpg", jpeg_with(b"\xff\xe1\xff\xf0http://ns.adobe.com/xap/1.0/\x00<x:xmpmeta ")),
    "jpeg-length-0": ("jpg", jpeg_with(b"\xff\xe1\x00\x00\xff\xda\x00")),
    "jpeg-length-1": ("jpg", jpeg_with(b"\xff\xe1\x00\x01\xff\xda\x00")),
    "jpeg-ff-run": ("jpg", jpeg_with(b"\xff" * 100000)),
    "jpeg-junk": ("jpg", jpeg_with(os.urandom(5000))),
    "jpeg-no-sos": ("jpg", jpeg_with(b"\xff\xfe\x00\x04hi\xff\xd9")),
    "jpeg-system-entity": ("jpg", jpeg_with(
        b"\xff\xe1" + struct.pack(">H", 2 + 29 + 150) + b"http://ns.adobe.com/xap/1.0/\x00"
        + b'<!DOCTYPE x [<!ENTITY e SYSTEM "/etc/passwd">]><x:xmpmeta xmlns:x="adobe:ns:meta/">&e;</x:xmpmeta>'.ljust(
            150) + b"\xff\xda\x00")),
    "tiff-ifd-loop": ("tif", tiff_le(ifd([(256, 3, 1, 1)], 8))),
    "tiff-100000-ifds": ("tif", tiff_le(b"".join(ifd([(256, 3, 1, 1)], 8 + 18 * (k + 1)) for k in range(100000)))),
    "tiff-xmp-count": ("tif", tiff_le(ifd([(700, 1, 5000001, 8)]))),
    "tiff-offset-past-end": ("tif", tiff_le(ifd([(700, 1, 100, 0x7FFFFFFF)]))),
    "tiff-count-times-size": ("tif", tiff_le(ifd([(273, 4, 0x40000001, 8), (279, 4, 0x40000001, 8)]))),
    "tiff-ifd-past-end": ("tif", tiff_le(b"", first=0xFFFFFFF0)),
    "tiff-gps": ("tif", tiff_le(ifd([(256, 3, 1, 1), (34853, 4, 1, 8)]))),
    "tiff-tiled": ("tif", tiff_le(ifd([(256, 3, 1, 1), (324, 4, 1, 8), (325, 4, 1, 8)]))),
}


@pytest.mark.parametrize("name", sorted(HOSTILE))
def test_hostile_images(tmp_path, name):
    ext, data = HOSTILE[name]
    src = str(tmp_path / ("src." + ext))
    open(src, "wb").write(data)
    target = str(tmp_path / ("target." + ext))
    open(target, "wb").write(b"keep me")
    x = varnok2.Xmp()
    loaded = x.LoadAppFile(src)
    assert x.NumEmbedded <= 1
    if name == "jpeg-system-entity" and loaded:
        doc = x.GetEmbedded(0)
        assert doc is None or "root:" not in doc.GetXml()
    x.Append(x.NewXmp())
    saved = x.SaveAppFile(target)
    if not saved:
        assert open(target, "rb").read() == b"keep me"
    assert sorted(os.listdir(tmp_path)) == sorted(["src." + ext, "target." + ext])
    if name in ("jpeg-no-sos", "tiff-gps", "tiff-tiled", "tiff-ifd-past-end", "tiff-count-times-size",
                "tiff-offset-past-end", "tiff-xmp-count"):
        assert not saved
    y = varnok2.Xmp()
    y.LoadFromBuffer(memoryview(data), ext)
    y.Append(y.NewXmp())
    out = bytes(y.SaveToBuffer())
    assert y.LastMethodSuccess or out == b""


def test_failed_save_keeps_the_kept_bytes():
    x = varnok2.Xmp()
    data = jpeg_with(b"\xff\xfe\x00\x04hi\xff\xd9")
    assert x.LoadFromBuffer(memoryview(data), "jpg")
    assert x.Append(x.NewXmp())
    assert bytes(x.SaveToBuffer()) == b"" and not x.LastMethodSuccess  # no start of scan to put it before
    assert x.RemoveEmbedded(0)
    assert bytes(x.SaveToBuffer()) == data  # the next save starts from the loaded bytes


@pytest.mark.parametrize("kind", ["tiled", "gps"])
def test_tiff_with_pointers_the_rewrite_cannot_carry_is_not_saved(images, tmp_path, kind):
    src = str(tmp_path / "src.tif")
    if kind == "tiled":
        subprocess.run(["tiffcp", "-t", "-w", "16", "-l", "16", images["le.tif"], src], check=True, env=CLEAN_ENV)
    else:
        shutil.copy(images["le.tif"], src)
        subprocess.run(["exiv2", "-M", "set Exif.GPSInfo.GPSLatitudeRef N", src], check=True, env=CLEAN_ENV)
    target = str(tmp_path / "target.tif")
    open(target, "wb").write(b"keep me")
    x = varnok2.Xmp()
    assert x.LoadAppFile(src)
    assert x.Append(x.NewXmp())
    assert not x.SaveAppFile(target)
    assert "not saved" in x.LastErrorText
    assert open(target, "rb").read() == b"keep me"
    assert sorted(os.listdir(tmp_path)) == ["src.tif", "target.tif"]


def test_save_over_its_own_source(images, tmp_path):
    src = str(tmp_path / "self.jpg")
    shutil.copy(images["exif.jpg"], src)
    os.chmod(src, 0o640)
    x = varnok2.Xmp()
    assert x.LoadAppFile(src)
    doc = x.NewXmp()
    assert x.AddSimpleStr(doc, "xmp:Label", "in place")
    assert x.Append(doc)
    assert x.SaveAppFile(src), x.LastErrorText
    assert run("exempi", "-g", "xmp:Label", src).stdout.strip() == "in place"
    assert os.stat(src).st_mode & 0o777 == 0o640
    assert os.listdir(tmp_path) == ["self.jpg"]
    same_pixels(images["exif.jpg"], src)


def exiftool_value(path, tag):
    return run("exiftool", "-s", "-s", "-s", tag, path).stdout.strip()


STRIP_LAYOUTS = {
    # tiffcp's default: rows per strip to about 8 KiB, so two strips, SHORT byte counts.
    "two-strips": [],
    # Ten strips: both strip tables lie outside their entries.
    "ten-strips": ["-r", "5"],
}


@pytest.mark.skipif(not shutil.which("exiftool"), reason="exiftool is needed")
@pytest.mark.parametrize("layout", sorted(STRIP_LAYOUTS))
@pytest.mark.parametrize("order", ["-L", "-B"])
@pytest.mark.parametrize("save", ["file", "buffer"])
def test_multi_strip_tiffs_with_short_byte_counts_save(tmp_path, layout, order, save):
    """tiffcp's multi-strip layout (SHORT StripByteCounts) in both byte orders saves, and
    exiftool and exiv2 read the packet; the pixels stay as they were."""
    plain = str(tmp_path / "plain.tif")
    Image.linear_gradient("L").convert("RGB").resize((60, 50)).save(plain, "TIFF")
    src = str(tmp_path / "src.tif")
    subprocess.run(["tiffcp", order, *STRIP_LAYOUTS[layout], plain, src], check=True, env=CLEAN_ENV)
    dump = run("tiffdump", src).stdout
    assert re.search(r"StripByteCounts \(279\) SHORT \(3\) (2|10)<", dump), dump
    x = varnok2.Xmp()
    assert x.LoadAppFile(src), x.LastErrorText
    doc = x.NewXmp()
    assert x.AddSimpleStr(doc, "dc:format", "image/tiff")
    assert x.AddSimpleStr(doc, "xmp:Label", "strips ä")
    assert x.Append(doc)
    out = str(tmp_path / "out.tif")
    save_to(x, out, save)
    assert exiftool_value(out, "-XMP-xmp:Label") == "strips ä"
    assert exiv2_props(out)["Xmp.dc.format"] == "image/tiff"
    assert open(out, "rb").read(2) == (b"MM" if order == "-B" else b"II")
    same_pixels(src, out)
    assert tiff_tags(out) == tiff_tags(src)


@pytest.mark.parametrize("name", ["baseline.jpg", "le.tif", "multipage.tif"])
def test_save_to_buffer_after_load_app_file(images, tmp_path, name):
    """SaveToBuffer after LoadAppFile gives what SaveAppFile writes."""
    x = varnok2.Xmp()
    assert x.LoadAppFile(images[name])
    doc = x.NewXmp()
    assert x.AddSimpleStr(doc, "xmp:Label", "to memory")
    assert x.Append(doc)
    data = bytes(x.SaveToBuffer())
    assert x.LastMethodSuccess and data, x.LastErrorText
    out = str(tmp_path / ("file" + os.path.splitext(name)[1]))
    assert x.SaveAppFile(out), x.LastErrorText
    assert data == open(out, "rb").read()
    assert exiv2_props(out)["Xmp.xmp.Label"] == "to memory"


def test_save_without_a_loaded_image_names_the_cause():
    x = varnok2.Xmp()
    assert x.Append(x.NewXmp())
    assert bytes(x.SaveToBuffer()) == b"" and not x.LastMethodSuccess
    assert "No image is loaded" in x.LastErrorText
    y = varnok2.Xmp()
    assert not y.LoadFromBuffer(memoryview(b"\x89PNG\r\n\x1a\n" + bytes(20)), "png")
    assert bytes(y.SaveToBuffer()) == b"" and "Unrecognized file type" in y.LastErrorText
