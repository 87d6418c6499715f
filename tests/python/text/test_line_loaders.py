"""The two line-by-line text loaders: the quoted-printable decoder (through
BinData.AppendEncoded "qp") and StringArray.LoadFromText, each against a
plain model of its rules on a table of tricky inputs and on random ones made
of the characters that matter (line ends, blanks, "=", hex digits), and the
decoder beside Python's binascii.a2b_qp where the two agree by definition."""
import binascii
import random

import pytest
import varnok2

HEX = b"0123456789abcdefABCDEF"


def qp_model(text):
    """Line by line at LF: trailing blanks (space, TAB, CR, LF) dropped, a
    blank-only line keeps its spaces and TABs, a final "=" is a soft break,
    "=" + 2 hex gives the byte, "=" + 2 F-ish + "FFFF" + 2 more gives the last
    two as a byte (a non-hex one counting 0), any other "=" stays, and an LF
    not after a soft break comes out as CR LF."""
    data = text.encode()
    data = data.split(b"\0", 1)[0]
    if not data:
        return None  # nothing to decode fails
    out = bytearray()
    pos = 0
    while pos < len(data):
        lf = data.find(b"\n", pos)
        line = data[pos:lf if lf >= 0 else len(data)]
        e = len(line)
        while e and line[e - 1] in b" \t\r\n":
            e -= 1
        soft = False
        if e == 0:
            out += bytes(c for c in line if c in b" \t")
        else:
            if line[e - 1] == ord("="):
                soft, e = True, e - 1
            s, p = line[:e], 0
            while p < e:
                if s[p] != ord("="):
                    out.append(s[p])
                    p += 1
                elif (e - p - 1 >= 8 and s[p + 1] | 0x20 == ord("f") and s[p + 2] | 0x20 == ord("f")
                      and s[p + 3:p + 7] == b"FFFF"):
                    nib = [int(chr(c), 16) if c in HEX else 0 for c in s[p + 7:p + 9]]
                    out.append(nib[0] << 4 | nib[1])
                    p += 9
                elif e - p - 1 >= 2 and s[p + 1] in HEX and s[p + 2] in HEX:
                    out.append(int(s[p + 1:p + 3], 16))
                    p += 3
                else:
                    out.append(ord("="))
                    p += 1
        if lf >= 0 and not soft:
            out += b"\r\n"
        pos = lf + 1 if lf >= 0 else len(data)
    return bytes(out)


def qp_ours(text):
    bd = varnok2.BinData()
    ok = bd.AppendEncoded(text, "qp")
    return bytes(bd.GetBinary()) if ok else None


QP_CASES = [
    "plain", "a=3Db", "soft=\r\nbreak", "soft=\nbreak", "= \nx", "=\t \r\nx", "tail=", "tail= \t",
    "lower=e9=c3=a9", "UPPER=E9", "mixed=eA=Ae", "bad=G1=1G=", "=", "==", "=3", "=3\n", "===41",
    "cr\ronly\rlines\r", "lf\nonly\n", "crlf\r\nlines\r\n", "mixed\r\nends\nand\rcr\r\n",
    "\n\n\n", "\r\n\r\n", " \t \n\t\r\n   ", "keep  \t inner  blanks  \nx", "last line no newline",
    "=FFFFFFE9", "=ffFFFFe9x", "=FfFFFFzz", "=FFFFFF4 \n", "=FFFFFFE", "=fffffffe", "=FFFF",
    "caf=C3=A9 na\u00efve \u20ac=\n", "x" * 23 + "=41" + "y" * 30, "=41" * 40, ("a" * 75 + "=\r\n") * 5,
    "\t=20\t\n", "=20\n", "a =\n b", "a=\r\r\nb", "=\r",
]


@pytest.mark.parametrize("text", QP_CASES)
def test_qp_decoder_follows_its_rules(text):
    assert qp_ours(text) == qp_model(text)


def test_qp_decoder_on_random_texts():
    rnd = random.Random(71)
    alphabet = ["=", "=", "\n", "\r\n", "\r", " ", "\t", "a", "F", "f", "0", "9", "E", "g", "\u00e9",
                "=\n", "= \r\n", "=3D", "=FFFFFF", "x" * 20]
    for _ in range(3000):
        text = "".join(rnd.choice(alphabet) for _ in range(rnd.randrange(1, 60)))
        assert qp_ours(text) == qp_model(text), repr(text)


def test_qp_decoder_matches_binascii_on_encoded_data():
    # binascii writes lines that our rules read the same way, LF coming out as CR LF.
    rnd = random.Random(7)
    data = bytes(rnd.choice(b"ab \t=\xe9\x00\xff.-") for _ in range(20000)).replace(b"\n", b"")
    for text in (binascii.b2a_qp(data), binascii.b2a_qp(data, quotetabs=True),
                 binascii.b2a_qp(data.replace(b"\r", b"") + b"\n" * 3)):
        want = binascii.a2b_qp(text).replace(b"\n", b"\r\n")
        assert qp_ours(text.decode()) == want


def lines_model(text, trim=False):
    """Every CR removed, one final LF dropped, split at LF (empty parts kept)."""
    t = text.replace("\r", "")
    if t.endswith("\n"):
        t = t[:-1]
    if not t:
        return []
    parts = t.split("\n")
    return [p.strip(" \t\r\n") for p in parts] if trim else parts


def loaded(text, **props):
    sa = varnok2.StringArray()
    for k, v in props.items():
        setattr(sa, k, v)
    sa.LoadFromText(text)
    return [sa.GetString(i) for i in range(sa.Count)]


LINE_CASES = ["", "a", "a\r\nb\r\n", "a\n\nb", "\n", "\r", "\r\n", "\n\n", "\r\n\r\n", "\r\r\r",
              "a\rb", "a\r\r\nb\r", "x\n\r", "last\nno newline", "\n\nlead", "trail\n\n\n", " sp \n\tt\t\n",
              "\u00e9t\u00e9\n\u20ac\r\n\U0001f600", "a" * 300 + "\n" + "b" * 81 + "\n" + "c" * 82]


@pytest.mark.parametrize("text", LINE_CASES)
def test_load_from_text_splits_as_its_rules_say(text):
    assert loaded(text) == lines_model(text)


def test_load_from_text_random_unique_and_trim():
    rnd = random.Random(5)
    alphabet = ["\n", "\r", "\r\n", "a", "b", " ", "\t", "\u00e9", "ab", "a b"]
    for _ in range(500):
        text = "".join(rnd.choice(alphabet) for _ in range(rnd.randrange(0, 40)))
        assert loaded(text) == lines_model(text), repr(text)
        assert loaded(text, Trim=True) == lines_model(text, trim=True), repr(text)
        uniq = list(dict.fromkeys(lines_model(text)))
        assert loaded(text, Unique=True) == uniq, repr(text)


def test_load_from_text_appends_and_keeps_unique_across_loads():
    sa = varnok2.StringArray()
    sa.Unique = True
    text = "\n".join("k%d" % (i % 700) for i in range(2000))
    sa.LoadFromText(text)
    sa.LoadFromText("k1\nnew\nk699")
    assert sa.Count == 701
    assert sa.Contains("new") and sa.Contains("k0") and not sa.Contains("k700")
    plain = varnok2.StringArray()
    plain.LoadFromText("x\ny")
    plain.LoadFromText("x\ny")
    assert [plain.GetString(i) for i in range(plain.Count)] == ["x", "y", "x", "y"]
