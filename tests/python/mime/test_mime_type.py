"""The Mime type: handles on a shared document, restructuring, headers and
bodies, loading and saving, and the members that fail in this build."""
import email
import email.policy
import os
import time

import pytest

import varnok2

ALT = (b"From: a@example.com\r\nSubject: two\r\nContent-Type: multipart/alternative; "
       b"boundary=\"XX\"\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
       b"--XX\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--XX--\r\n")


def loaded(data=ALT):
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(data))
    return m


def test_a_new_object_is_an_empty_part():
    m = varnok2.Mime("ignored", 3)
    assert m.NumParts == 0 and m.ContentType == "" and m.LastMethodSuccess
    assert not any(getattr(m, t)() for t in ("IsMultipart", "IsText", "IsImage", "IsAttachment",
                                              "IsSigned", "IsEncrypted", "IsXml", "IsHtml"))
    assert m.LastMethodSuccess


def test_get_part_shares_the_document_and_sets_last_method_success():
    m = loaded()
    assert m.GetPart(2) is None and not m.LastMethodSuccess
    assert "num_parts" in m.LastErrorText and "requested_part_index" in m.LastErrorText
    a, b = m.GetPart(0), m.GetPart(0)
    assert m.LastMethodSuccess
    a.SetHeaderField("X-Seen", "yes")
    assert b.GetHeaderField("X-Seen") == "yes"
    assert "X-Seen: yes" in m.GetMime()


def test_a_removed_part_leaves_its_handles_on_a_new_empty_document():
    m = loaded()
    child = m.GetPart(0)
    assert m.RemovePart(0)
    assert child.NumParts == 0
    assert "Internal MIME part no longer exists within the MIME document." in child.LastErrorText
    assert child.ContentType == ""
    assert m.NumParts == 1 and m.GetPart(0).ContentType == "text/html"


def test_loading_gives_the_loading_handle_a_new_document():
    m = loaded()
    child = m.GetPart(1)
    m.LoadMime("Content-Type: text/plain\r\n\r\nnew")
    assert child.ContentType == "text/html" and bytes(child.GetBodyBinary()) == b"<p>html</p>"


def test_append_part_on_a_text_part_wraps_it_in_multipart_mixed():
    m = varnok2.Mime()
    m.SetBodyFromPlainText("first")
    other = varnok2.Mime()
    other.SetBodyFromPlainText("second")
    assert m.AppendPart(other)
    assert m.IsMultipartMixed() and m.NumParts == 2
    assert [bytes(m.GetPart(i).GetBodyBinary()) for i in range(2)] == [b"first", b"second"]
    other.SetBody("changed")
    assert bytes(m.GetPart(1).GetBodyBinary()) == b"second"


def test_convert_to_multipart_alt_keeps_other_fields_outside():
    m = varnok2.Mime()
    m.SetHeaderField("Subject", "hello")
    m.SetBodyFromPlainText("body")
    assert m.ConvertToMultipartAlt()
    assert m.GetHeaderField("Subject") == "hello"
    assert m.GetHeaderFieldName(m.NumHeaderFields - 1) == "Content-Type"
    inner = m.GetPart(0)
    assert inner.GetHeaderField("Subject") == "" and inner.ContentType == "text/plain"


def test_get_structure_in_both_formats():
    m = varnok2.Mime()
    m.NewMultipartMixed()
    t = varnok2.Mime()
    t.SetBodyFromPlainText("x")
    m.AppendPart(t)
    assert m.GetStructure("xml") == \
        "<multipart-mixed>\r\n    <text-plain />\r\n</multipart-mixed>\r\n"
    assert m.GetStructure("text") == "multipart/mixed\r\n    text/plain\r\n"


@pytest.mark.parametrize("text,charset,encoding", [("abc", "", "7bit"),
                                                   ("äbc", "utf-8", "8bit")])
def test_set_body_from_plain_text(text, charset, encoding):
    m = varnok2.Mime()
    assert m.SetBodyFromPlainText(text)
    assert (m.ContentType, m.Charset, m.Encoding) == ("text/plain", charset, encoding)


def test_properties_rewrite_the_content_fields():
    m = varnok2.Mime()
    m.SetHeaderField("Content-Type", "text/html; charset=utf-8")
    assert (m.ContentType, m.Charset) == ("text/html", "utf-8")
    m.Filename = "a.pdf"
    assert m.GetHeaderField("Content-Disposition") == 'attachment; filename="a.pdf"'
    m.Disposition = ""
    assert m.GetHeaderField("Content-Disposition") == ""
    m.Micalg = "SHA-256"
    assert m.Micalg == "sha256" and m.SigningHashAlg == "sha256"
    m.Micalg = "nonsense"
    assert m.SigningHashAlg == "sha1"
    with pytest.raises(TypeError, match="integer type required"):
        m.Pkcs7KeyLength = "x"
    with pytest.raises(TypeError, match="null object"):
        del m.ContentType
    with pytest.raises(AttributeError):
        m.NumParts = 3


def test_header_fields_add_set_and_remove():
    m = varnok2.Mime()
    m.AddHeaderField("X-A", "1")
    m.AddHeaderField("X-A", "1")
    assert m.NumHeaderFields == 2
    m.SetHeaderField("X-A", "  ")
    assert m.NumHeaderFields == 0
    m.AddHeaderField("X-B", "1")
    m.AddHeaderField("X-B", "2")
    assert m.RemoveHeaderField("X-B", 2) is None
    assert m.NumHeaderFields == 0


@pytest.mark.parametrize("name", ["X-Bad\r\nBcc: evil@example.com", "X-Bad:", "Bad\nName"])
def test_header_names_with_line_breaks_or_colons_are_refused(name):
    m = varnok2.Mime()
    assert not m.SetHeaderField(name, "v") and not m.LastMethodSuccess
    assert not m.AddHeaderField(name, "v")
    assert m.NumHeaderFields == 0
    assert "CR, LF or a colon" in m.LastErrorText


@pytest.mark.parametrize("field", ["Subject", "To", "X-Custom"])
def test_header_values_with_line_breaks_never_start_a_new_header_line(field):
    m = varnok2.Mime()
    m.SetBodyFromPlainText("body")
    m.SetHeaderField(field, "=?utf-8?Q?x?= a@example.com\r\nBcc: evil@example.com\nX-Injected: 1")
    raw = bytes(m.GetMimeBytes())
    head = raw.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
    assert not [line for line in head if line.startswith((b"Bcc", b"X-Injected"))]
    parsed = email.message_from_bytes(raw, policy=email.policy.default)
    assert parsed["Bcc"] is None and parsed["X-Injected"] is None
    assert b"evil@example.com" in b"".join(head)


def test_credential_headers_never_reach_the_log_in_the_clear():
    m = varnok2.Mime()
    m.VerboseLogging = True
    for name in ("Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"):
        m.SetHeaderField(name, "secret-token-123")
        assert m.GetHeaderField(name) == "secret-token-123"
        assert "secret-token-123" not in m.LastErrorText
    m.GetHeaderField("Subject")
    m.SetHeaderField("Subject", "visible")
    m.GetHeaderField("Subject")
    assert "visible" in m.LastErrorText


def test_extract_parts_to_files_strips_directories_and_dotdot(tmp_path):
    target = tmp_path / "out"
    target.mkdir()
    msg = (b"Content-Type: multipart/mixed; boundary=b\r\n\r\n"
           b"--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
           b"filename=\"../../x.txt\"\r\n\r\nescape\r\n"
           b"--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
           b"filename=\"..\\\\..\\\\win.bin\"\r\n\r\nwin\r\n"
           b"--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
           b"filename=\"/etc/abs.dat\"\r\n\r\nabs\r\n--b--\r\n")
    m = loaded(msg)
    paths = m.ExtractPartsToFiles(str(target))
    names = sorted(os.listdir(target))
    assert names == ["abs.dat", "win.bin", "x.txt"]
    assert (target / "x.txt").read_bytes() == b"escape"
    assert not (tmp_path / "x.txt").exists()
    assert all(os.path.dirname(paths.GetString(i)) == str(target) for i in range(paths.Count))


def test_extract_parts_to_files_without_file_names_gives_an_empty_array(tmp_path):
    paths = loaded().ExtractPartsToFiles(str(tmp_path))
    assert paths.Count == 0


def test_set_body_from_encoded_and_url_encode_body():
    m = varnok2.Mime()
    assert m.SetBodyFromEncoded("base64", "YWJj")
    assert bytes(m.GetBodyBinary()) == b"abc"
    assert (m.ContentType, m.Encoding) == ("application/octet-stream", "base64")
    u = varnok2.Mime()
    u.SetBody("a b&c")
    assert u.UrlEncodeBody("utf-8") is None
    assert u.GetBodyDecoded() == "a+b&c"


def test_set_body_from_file_and_append_part_from_file(tmp_path):
    xml = tmp_path / "doc.xml"
    xml.write_bytes('<?xml version="1.0" encoding="ISO-8859-1"?><a>\xe9t\xe9</a>'.encode("latin-1"))
    m = varnok2.Mime()
    assert m.SetBodyFromFile(str(xml))
    assert (m.ContentType, m.Charset, m.Encoding) == ("text/xml", "iso-8859-1", "quoted-printable")
    assert "été".encode() in bytes(m.GetBodyBinary())
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    assert not m.AppendPartFromFile(str(empty)) and "File is empty." in m.LastErrorText
    pdf = tmp_path / "r.pdf"
    pdf.write_bytes(b"%PDF-1.4 \x00\xff")
    assert m.AppendPartFromFile(str(pdf))
    part = m.GetPart(m.NumParts - 1)
    assert (part.ContentType, part.Filename, part.Name) == ("application/pdf", "r.pdf", "r.pdf")


def test_get_mime_encodes_binary_leaves_for_text_only():
    msg = (b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
           b"application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n\x00\x01\xff\xfe"
           b"\r\n--b--\r\n")
    m = loaded(msg)
    assert "Content-Transfer-Encoding: base64" in m.GetMime()
    assert b"\x00\x01\xff\xfe" in bytes(m.GetMimeBytes())
    assert m.GetPart(0).Encoding == "binary"


def test_latin1_8bit_text_reads_back_as_unicode():
    m = loaded(b"Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit"
               b"\r\n\r\ncaf\xe9\r\n")
    assert bytes(m.GetBodyBinary()) == "café\r\n".encode()
    assert m.GetMime().endswith("café\r\n")
    assert bytes(m.GetMimeBytes()).endswith(b"caf\xe9\r\n")


def test_headerless_text_gets_a_multipart_header():
    text = "--xyz\r\nContent-Type: text/plain\r\n\r\nbody\r\n--xyz--\r\n"
    m = varnok2.Mime()
    assert m.LoadMime(text)
    assert "Auto-detecting boundary string (1)" in m.LastErrorText
    assert (m.ContentType, m.Boundary, m.NumParts) == ("multipart/mixed", "xyz", 1)
    b = varnok2.Mime()
    assert b.LoadMimeBytes(memoryview(text.encode()))
    assert "Auto-detecting boundary string (2)" in b.LastErrorText and b.NumParts == 1
    # A message is bytes: FF FE and UTF-16 text are no header and no delimiter line, as
    # Python's email and Email read them.
    utf16 = b"\xff\xfe" + text.encode("utf-16-le")
    assert b.LoadMimeBytes(memoryview(utf16))
    e = varnok2.Email()
    assert e.SetFromMimeBytes(memoryview(utf16))
    python = email.message_from_bytes(utf16)
    assert not python.is_multipart() and not python.keys()
    assert b.NumParts == 0 and b.NumHeaderFields == 0 and e.NumHeaderFields == 0


def test_load_mime_bytes_refuses_a_string():
    m = loaded()
    with pytest.raises(TypeError, match="memoryview type required"):
        m.LoadMimeBytes("text")
    assert m.NumParts == 2


def test_the_method_and_property_tables():
    names = [n for n in dir(varnok2.Mime) if not n.startswith("__")]
    methods = [n for n in names if callable(getattr(varnok2.Mime, n))]
    assert len(methods) == 98 and len(names) - len(methods) == 32


def nested(depth):
    parts = []
    for i in range(depth):
        parts.append(b"Content-Type: multipart/mixed; boundary=\"b%d\"\r\n\r\n--b%d\r\n" % (i, i))
    parts.append(b"Content-Type: text/plain\r\n\r\ndeepest")
    for i in reversed(range(depth)):
        parts.append(b"\r\n--b%d--" % i)
    return b"".join(parts) + b"\r\n"


def test_one_hundred_thousand_nested_multiparts_load_write_and_free():
    data = nested(100000)
    start = time.monotonic()
    m = varnok2.Mime()
    assert m.LoadMimeBytes(memoryview(data))
    p = m
    for _ in range(3):
        p = p.GetPart(0)
    assert p.IsMultipart()
    assert m.ContainsSignedParts() is False
    out = bytes(m.GetMimeBytes())
    assert out.count(b"deepest") == 1
    del p
    m.NewMultipartMixed()
    assert time.monotonic() - start < 60


def bottom_leaf(m):
    while m.NumParts:
        m = m.GetPart(0)
    return m


def test_edits_of_a_deep_leaf_cost_about_the_same_at_any_depth():
    # Each edit marks the parts above it as edited and stops at the first one already
    # marked: 2,000 edits of a leaf cost about one walk up the tree, not 2,000. Walking every
    # time, depth 16,000 took over twenty times as long as depth 1,000.
    trees = {d: loaded(nested(d)) for d in (1000, 16000)}
    leaves = {d: bottom_leaf(m) for d, m in trees.items()}
    best = {d: float("inf") for d in trees}
    for _ in range(7):
        for d, leaf in leaves.items():
            start = time.perf_counter()
            for i in range(2000):
                leaf.SetBody("edit %d" % i)
            best[d] = min(best[d], time.perf_counter() - start)
    assert best[16000] <= 3 * best[1000], best
    assert bytes(trees[16000].GetMimeBytes()).count(b"edit 1999") == 1


def ladder(depth):
    """A multipart nested `depth` deep whose every level holds a text leaf first."""
    out = [b'Content-Type: multipart/mixed; boundary="b%d"\r\n\r\n--b%d\r\n'
           b"Content-Type: text/plain\r\n\r\nleaf %d\r\n--b%d\r\n" % (i, i, i, i)
           for i in range(depth)]
    out.append(b"Content-Type: text/plain\r\n\r\nbottom")
    out += [b"\r\n--b%d--" % i for i in reversed(range(depth))]
    return b"".join(out) + b"\r\n"


def test_editing_every_leaf_of_a_deep_tree_costs_less_than_loading_it():
    # Walking up from every edit made this quadratic: 14 times the load at 32,000 levels.
    data = ladder(32000)
    start = time.perf_counter()
    m = loaded(data)
    load = time.perf_counter() - start
    start = time.perf_counter()
    p = m
    while p.NumParts:
        p.GetPart(0).SetBody("edited")
        p = p.GetPart(1)
    edit = time.perf_counter() - start
    assert edit < 2 * load, (edit, load)
    out = bytes(m.GetMimeBytes())
    assert out.count(b"\r\n\r\nedited\r\n") == 32000 and b"leaf " not in out


def test_get_part_in_a_loop_stays_fast():
    n = 5000
    body = b"".join(b"--b\r\nContent-Type: text/plain\r\n\r\npart %d\r\n" % i for i in range(n))
    m = loaded(b"Content-Type: multipart/mixed; boundary=b\r\n\r\n" + body + b"--b--\r\n")
    assert m.NumParts == n
    start = time.monotonic()
    handles = [m.GetPart(i) for i in range(n)]
    assert bytes(handles[-1].GetBodyBinary()) == b"part %d" % (n - 1)
    assert time.monotonic() - start < 5


def test_documents_on_many_threads_and_handles_shared_across_threads():
    import threading
    errors = []
    shared = loaded()

    def work():
        try:
            for _ in range(40):
                m = loaded()
                assert m.GetPart(1).ContentType == "text/html"
                m.GetPart(0).SetHeaderField("X-T", "1")
                assert shared.GetPart(0).GetHeaderField("Subject") == ""
                shared.GetPart(1).SetHeaderField("X-Shared", "y")
                del m
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert shared.GetPart(1).GetHeaderField("X-Shared") == "y"


def test_body_renderings_content_length_preamble_and_embedded_messages(tmp_path):
    m = loaded(b"Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
               b"quoted-printable\r\n\r\ncaf=E9\r\n")
    assert m.GetBodyEncoded() == "caf=E9\r\n"
    assert m.GetBodyDecoded() == "café\r\n"
    path = tmp_path / "body.txt"
    assert m.SaveBody(str(path)) and path.read_bytes() == b"caf\xe9\r\n"
    m.AddContentLength()
    assert m.GetHeaderField("Content-Length") == str(len(b"caf=E9\r\n"))

    mixed = loaded()
    mixed.UseMmDescription = True
    assert mixed.UseMmDescription
    assert mixed.GetEntireBody().startswith("This is a multi-part message in MIME format.\r\n\r\n--XX")
    assert mixed.GetPart(0).GetEntireBody() == "plain"

    outer = varnok2.Mime()
    assert outer.NewMessageRfc822(mixed)
    assert outer.ContentType == "message/rfc822"
    inner = varnok2.Mime()
    assert inner.LoadMimeBytes(outer.GetBodyBinary()) and inner.NumParts == 2

    eight = loaded(b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain"
                   b"\r\nContent-Transfer-Encoding: 8bit\r\n\r\nt\xc3\xa9xt\r\n--b\r\nContent-Type: "
                   b"image/png\r\nContent-Transfer-Encoding: binary\r\n\r\n\x89PNG\xff\r\n--b--\r\n")
    assert eight.Convert8Bit() is None
    assert [eight.GetPart(i).Encoding for i in range(2)] == ["quoted-printable", "base64"]
    parsed = email.message_from_bytes(bytes(eight.GetMimeBytes()), policy=email.policy.default)
    leaves = [p for p in parsed.walk() if not p.is_multipart()]
    assert leaves[0].get_payload(decode=True) == "téxt".encode()
    assert leaves[1].get_content() == b"\x89PNG\xff"
