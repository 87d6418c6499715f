"""Shared helpers of the PDF tests: a rich pikepdf document, pdf_dump's JSON lines, and
pikepdf's view of the same objects in pdf_dump's form."""
import json
import os
import subprocess
import zlib
from decimal import Decimal

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD = os.environ.get("VARNOK_BUILD_DIR") or os.path.join(ROOT, "build")
if not os.path.isabs(BUILD):
    BUILD = os.path.join(ROOT, BUILD)
PDF_DUMP = os.path.join(BUILD, "tests", "unit", "pdf_dump")
# Under tools/sanitize.sh the ASan runtime is preloaded into the interpreter; the C++ tools and
# pikepdf throw C++ exceptions, which the preloaded runtime cannot intercept: the tools run
# without it, and the modules that use pikepdf in the test process are skipped there.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
CLEAN_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
SKIP_PIKEPDF = "pikepdf's C++ exceptions do not run under the preloaded ASan runtime"


def make_rich_pdf(path):
    """Two pages with a font, an image, annotations, a form with a text field, an XMP
    metadata stream, escaped and UTF-16 strings."""
    import pikepdf
    from pikepdf import Array, Dictionary, Name, String

    pdf = pikepdf.new()
    font = pdf.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name.Helvetica))
    image = pikepdf.Stream(pdf, zlib.compress(bytes(range(48)) * 4))
    image.Type, image.Subtype = Name.XObject, Name.Image
    image.Width, image.Height, image.ColorSpace, image.BitsPerComponent = 8, 8, Name.DeviceRGB, 8
    image.Filter = Name.FlateDecode
    for i in range(2):
        pdf.add_blank_page(page_size=(612, 792))
        page = pdf.pages[i]
        page.Resources = Dictionary(Font=Dictionary(F1=font), XObject=Dictionary(Im1=image))
        content = b"BT /F1 12 Tf 72 720 Td (Page %d \\(esc\\) \\\\ ok) Tj ET q 10 0 0 10 100 100 cm /Im1 Do Q" % i
        page.Contents = pdf.make_stream(content)
    annot = pdf.make_indirect(Dictionary(
        Type=Name.Annot, Subtype=Name.Text, Rect=Array([100, 100, 120, 120]),
        Contents=String("note (with) parens \\ and\nnewline"), T=String("Zoë ✓")))
    pdf.pages[0].Annots = Array([annot])
    field = pdf.make_indirect(Dictionary(FT=Name.Tx, T=String("name"), V=String("value"),
                                         Rect=Array([0, 0, 100, 20]), Type=Name.Annot,
                                         Subtype=Name.Widget, P=pdf.pages[1].obj))
    pdf.Root.AcroForm = pdf.make_indirect(Dictionary(Fields=Array([field]), NeedAppearances=True))
    with pdf.open_metadata(set_pikepdf_as_editor=False) as meta:
        meta["dc:title"] = "Rich test"
    pdf.docinfo["/Title"] = String("Ünïcödé title")
    pdf.docinfo["/Real"] = Decimal("3.25")
    pdf.docinfo["/Neg"] = -17
    pdf.save(path, object_stream_mode=pikepdf.ObjectStreamMode.disable, compress_streams=True)


def qpdf(*args):
    subprocess.run(["qpdf", *args], check=True, capture_output=True, env=CLEAN_ENV)


def pdf_dump(path, user=None, owner=None, pages=None):
    """(xref entries by number, objects by (num, gen), return code). With a list for pages, the
    page count of the Pdf type's load from memory (None when it fails) is appended to it."""
    cmd = [PDF_DUMP]
    if user is not None:
        cmd += ["--user", user]
    if owner is not None:
        cmd += ["--owner", owner]
    if pages is not None:
        cmd.append("--pages")
    r = subprocess.run(cmd + [path], capture_output=True, text=True, timeout=60)
    xref, objs = {}, {}
    for line in r.stdout.splitlines():
        d = json.loads(line)
        if "xref" in d:
            xref[d["xref"]["obj"]] = d["xref"]
        elif "obj" in d:
            objs[tuple(d["obj"])] = d
        elif "pages" in d:
            pages.append(d["pages"])
    return xref, objs, r.returncode


def qpdf_show_xref(path, password=None):
    cmd = ["qpdf", "--show-xref", path]
    if password is not None:
        cmd.insert(1, "--password=" + password)
    out = subprocess.run(cmd, capture_output=True, text=True, env=CLEAN_ENV).stdout
    entries = {}
    for line in out.splitlines():
        head, _, rest = line.partition(": ")
        num, gen = (int(x) for x in head.split("/"))
        if num == 0:
            continue
        if rest.startswith("uncompressed"):
            entries[num] = {"type": 1, "gen": gen, "offset": int(rest.split("= ")[1])}
        elif rest.startswith("compressed"):
            parts = dict(p.strip().split(" = ") for p in rest.split(";")[1].split(","))
            entries[num] = {"type": 2, "stream": int(parts["stream"]), "index": int(parts["index"])}
    return entries


def our_entries(xref):
    out = {}
    for num, e in xref.items():
        if e["type"] == 1:
            out[num] = {"type": 1, "gen": e["gen"], "offset": e["offset"]}
        elif e["type"] == 2:
            out[num] = {"type": 2, "stream": e["stream"], "index": e["index"]}
    return out


def pike_value(obj, top=True):
    """pikepdf's object in pdf_dump's form; indirect values below the top are references."""
    import pikepdf
    if not top and getattr(obj, "is_indirect", False):
        return {"r": list(obj.objgen)}
    if isinstance(obj, pikepdf.Stream) or isinstance(obj, pikepdf.Dictionary):
        return {"d": {k: pike_value(obj[k], False) for k in obj.keys()}}
    if isinstance(obj, pikepdf.Array):
        return [pike_value(x, False) for x in obj]
    if isinstance(obj, pikepdf.Name):
        return {"name": str(obj)}
    if isinstance(obj, pikepdf.String):
        return {"s": bytes(obj).hex()}
    if isinstance(obj, bool):
        return obj
    if isinstance(obj, (int, Decimal, float)):
        return {"n": float(obj)}
    if obj is None:
        return None
    if isinstance(obj, pikepdf.Object) and obj._type_code == pikepdf.ObjectType.null:
        return None
    raise TypeError(type(obj))


def numbers_by_value(v):
    """pdf_dump's values with number texts as floats."""
    if isinstance(v, list):
        return [numbers_by_value(x) for x in v]
    if isinstance(v, dict):
        if "n" in v:
            return {"n": float(v["n"])}
        if "d" in v:  # a null value is an absent entry
            return {"d": {k: numbers_by_value(x) for k, x in v["d"].items() if x is not None}}
    return v


def compare_with_pikepdf(path, objs, password=""):
    """Asserts that each object pdf_dump printed equals pikepdf's get_object: kind, numbers by
    value, names, string bytes, trees, and stream data (decoded for FlateDecode as we decode it,
    else as stored)."""
    import pikepdf
    with pikepdf.open(path, password=password) as pdf:
        for (num, gen), line in objs.items():
            assert "error" not in line, (num, gen, line)
            o = pdf.get_object((num, gen))
            want = pike_value(o)
            got = numbers_by_value(line["value"])
            if isinstance(o, pikepdf.Stream):
                # qpdf drops /Length from the dictionary view of a stream it decoded.
                got["d"].pop("/Length", None)
                want["d"].pop("/Length", None)
                data = o.read_bytes() if line["decoded"] else o.read_raw_bytes()
                assert bytes.fromhex(line["data"]) == data, (num, gen)
            assert got == want, (num, gen, got, want)
