"""Hand-made PDF files: classic cross-reference tables in several layouts, cross-reference
streams with chosen field widths, predictors and /Index, incremental updates and a hybrid file."""
import zlib

HEADER = b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"


def base_objects():
    content = b"BT /F1 12 Tf 72 720 Td (Hello \\(world\\)) Tj ET"
    return {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        4: b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        5: b"<< /Title (Esc \\(a\\) \\\\ \\101\\n) /Author <FEFF005A00EB> /Real 3.5 /Neg -2 /T true /N null >>",
    }


def body(objs, start=HEADER, gens=None):
    out = bytearray(start)
    offsets = {}
    for num in sorted(objs):
        gen = (gens or {}).get(num, 0)
        offsets[num] = len(out)
        out += b"%d %d obj\n" % (num, gen) + objs[num] + b"\nendobj\n"
    return out, offsets


def classic(objs=None, layout="standard", trailer_extra=b"", gens=None):
    objs = objs or base_objects()
    out, offs = body(objs, gens=gens)
    size = max(objs) + 1
    xref_at = len(out)
    entries = [(0, 65535, b"f")] + [(offs[n], (gens or {}).get(n, 0), b"n") for n in range(1, size)]
    if layout == "standard":
        out += b"xref\n0 %d\n" % size + b"".join(b"%010d %05d %s \n" % e for e in entries)
    elif layout == "single":
        out += b"xref 0 %d " % size + b" ".join(b"%d %d %s" % e for e in entries) + b"\n"
    elif layout == "split":
        out += b"xref\n0\n%d\n" % size + b"".join(b"%d\n%d %s\r\n" % e for e in entries)
    elif layout == "commented":
        out += b"xref %% the table\n0 %d\n" % size + b"".join(b"%010d %05d %s %% entry\n" % e for e in entries)
    elif layout == "zero-subsections":
        out += b"xref\n0 1\n" + b"%010d %05d %s \n" % entries[0] + b"7 0\n"
        out += b"1 %d\n" % (size - 1) + b"".join(b"%010d %05d %s \n" % e for e in entries[1:])
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 5 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (
        size, trailer_extra, xref_at)
    return bytes(out)


def xref_stream_obj(entries, num, w=(1, 2, 1), index=None, predictor=None, short=False, extra=b"",
                    size=None, filter_array=False):
    """A cross-reference stream object: entries are (type, f2, f3) tuples. filter_array writes
    /Filter (and /DecodeParms) as one-element arrays."""
    raw = b"".join(t.to_bytes(w[0], "big") + a.to_bytes(w[1], "big") + b.to_bytes(w[2], "big")
                   for t, a, b in entries) if w[0] else b"".join(
        a.to_bytes(w[1], "big") + b.to_bytes(w[2], "big") for _, a, b in entries)
    if short:
        raw = raw[:-1]
    parms = b""
    if predictor == 12:
        cols = sum(w)
        rows, prev = [], bytes(cols)
        for i in range(0, len(raw) - len(raw) % cols, cols):
            row = raw[i:i + cols]
            rows.append(b"\x02" + bytes((row[k] - prev[k]) & 255 for k in range(cols)))
            prev = row
        raw = b"".join(rows)
        parms = b" /DecodeParms << /Columns %d /Predictor 12 >>" % cols
        if filter_array:
            parms = b" /DecodeParms [<< /Columns %d /Predictor 12 >>]" % cols
    data = zlib.compress(raw)
    flate = b"[/FlateDecode]" if filter_array else b"/FlateDecode"
    idx = b" /Index [%s]" % b" ".join(b"%d" % i for i in index) if index else b""
    size = size if size is not None else len(entries)
    return (b"<< /Type /XRef /Size %d /W [%d %d %d]%s /Root 1 0 R /Info 5 0 R /Filter %s%s%s "
            b"/Length %d >>\nstream\n" % (size, w[0], w[1], w[2], idx, flate, parms, extra, len(data)) + data
            + b"\nendstream")


def with_xref_stream(w=(1, 2, 1), index_gaps=False, predictor=None, short=False, filter_array=False):
    objs = base_objects()
    if index_gaps:
        objs[9] = b"(far away)"
    out, offs = body(objs)
    num = max(objs) + 1
    xs_at = len(out)
    offs[num] = xs_at
    if index_gaps:
        entries = [(0, 0, 255)] + [(1, offs[n], 0) for n in range(1, 6)] + [(1, offs[9], 0), (1, xs_at, 0)]
        index = [0, 6, 9, 2]
        size = num + 1
    else:
        entries = [(0, 0, 255 if w[2] else 0)] + [(1, offs[n], 0) for n in range(1, num + 1)]
        index = None
        size = num + 1
        if not w[0]:  # every entry is in use: object 0 is left out
            entries, index = entries[1:], [1, num]
    out += b"%d 0 obj\n" % num + xref_stream_obj(entries, num, w, index, predictor, short, size=size,
                                                  filter_array=filter_array)
    out += b"\nendobj\nstartxref\n%d\n%%%%EOF\n" % xs_at
    return bytes(out)


def three_updates():
    """An original and two updates, each redefining object 5 (the Info dictionary)."""
    data = classic()
    prev = int(data.rsplit(b"startxref\n", 1)[1].split(b"\n")[0])
    for k in (1, 2):
        out = bytearray(data)
        at = len(out)
        out += b"5 0 obj\n<< /Title (revision %d) >>\nendobj\n" % k
        xref_at = len(out)
        out += b"xref\n0 1\n0000000000 65535 f \n5 1\n%010d 00000 n \n" % at
        out += b"trailer\n<< /Size 6 /Root 1 0 R /Info 5 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
            prev, xref_at)
        data, prev = bytes(out), xref_at
    return data


def hybrid():
    """A classic table whose /XRefStm stream alone lists object 6."""
    objs = base_objects()
    objs[6] = b"(only in the stream)"
    out, offs = body(objs)
    xs_num = 7
    xs_at = len(out)
    entries = [(1, offs[6], 0)]
    out += b"%d 0 obj\n" % xs_num + xref_stream_obj(entries, xs_num, index=[6, 1], size=8) + b"\nendobj\n"
    xref_at = len(out)
    out += b"xref\n0 6\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % offs[n] for n in range(1, 6))
    out += b"trailer\n<< /Size 8 /Root 1 0 R /Info 5 0 R /XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        xs_at, xref_at)
    return bytes(out)


def with_indirect_id(data, root, size):
    """An update that moves the trailer's /ID into an array object and names it by reference
    (/ID 131 0 R, as some producers write it): the same identifiers, one level down."""
    import re
    ids = re.findall(rb"/ID\s*\[\s*(<[0-9A-Fa-f]*>)\s*(<[0-9A-Fa-f]*>)\s*\]", data)[-1]
    prev = int(data.rsplit(b"startxref", 1)[1].split()[0])
    out = bytearray(data if data.endswith(b"\n") else data + b"\n")
    num = size
    at = len(out)
    out += b"%d 0 obj\n[%s %s]\nendobj\n" % (num, ids[0], ids[1])
    xref_at = len(out)
    out += b"xref\n%d 1\n%010d 00000 n \n" % (num, at)
    out += b"trailer\n<< /Size %d /Root %s /ID %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        num + 1, root, num, prev, xref_at)
    return bytes(out)
