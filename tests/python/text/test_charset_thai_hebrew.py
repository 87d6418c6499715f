"""Mac Hebrew, Mac Thai and IBM Thai against the converters Debian ships for
them: Perl's Encode (MacHebrew, MacThai) and ICU's uconv (ibm-838). Every
byte is read, and what it reads as is written back, as those tools do, but
for the ASCII range, which Perl leaves partly undefined (ascii_based)."""
import shutil
import subprocess

import pytest

import varnok2

# Prints, for every byte, its text as UTF-8 hex (or "-" when the byte does not
# decode) and that text encoded again (or "-" when it does not encode).
PERL_BYTES = r"""
use Encode;
my $e = find_encoding($ARGV[0]) or die "no $ARGV[0]\n";
for my $b (0 .. 255) {
  my $in = chr($b);
  my $s = eval { $e->decode($in, Encode::FB_CROAK) };
  if (!defined $s || !length $s) { print "$b - -\n"; next }
  my $copy = $s;
  my $r = eval { $e->encode($copy, Encode::FB_CROAK) };
  print "$b ", unpack("H*", Encode::encode("UTF-8", $s)), " ",
        defined $r ? unpack("H*", $r) : "-", "\n";
}
"""


def perl_rows(name):
    out = subprocess.run(["perl", "-e", PERL_BYTES, name], check=True, capture_output=True,
                         text=True).stdout
    rows = {}
    for line in out.splitlines():
        b, text, back = line.split()
        rows[int(b)] = (None if text == "-" else bytes.fromhex(text),
                        None if back == "-" else bytes.fromhex(back))
    return rows


def uconv(args, data):
    r = subprocess.run(["uconv"] + args, input=data, capture_output=True)
    return r.stdout if r.returncode == 0 else None


def uconv_rows(name):
    rows = {}
    for b in range(256):
        text = uconv(["-f", name, "-t", "utf-8", "--from-callback", "stop"], bytes([b]))
        back = uconv(["-f", "utf-8", "-t", name, "--to-callback", "stop"], text) if text else None
        rows[b] = (text or None, back or None)
    return rows


def ascii_based(rows):
    """Perl leaves bytes of 0x00-0x7F undefined (Mac Hebrew's left-to-right
    space, digits and punctuation, DEL of both pages): the platform's tables of
    these pages, which Mac text is written by, keep 0x00-0x7F as ASCII both
    ways, so those bytes read as ASCII and ASCII text writes as ASCII bytes."""
    out = {}
    for b, (text, back) in rows.items():
        if text is None and b < 0x80:
            text = back = bytes([b])
        elif text is not None and text.isascii():
            back = text
        out[b] = (text, back)
    return out


# (our charset name, tool, the tool's name for it)
PAGES = [("x-mac-hebrew", "perl", "MacHebrew"), ("x-mac-thai", "perl", "MacThai"),
         ("ibm-thai", "uconv", "ibm-838")]


@pytest.fixture(scope="module", params=PAGES, ids=[p[0] for p in PAGES])
def page(request):
    name, tool, tool_name = request.param
    if not shutil.which(tool):
        pytest.fail(f"{tool} is missing (tools/packages/text.txt)")
    rows = ascii_based(perl_rows(tool_name)) if tool == "perl" else uconv_rows(tool_name)
    return name, rows


def convert(from_cs, to_cs, data):
    c = varnok2.Charset()
    c.FromCharset = from_cs
    c.ToCharset = to_cs
    out = bytes(c.ConvertData(memoryview(data)))
    return out, c.LastMethodSuccess


def test_every_byte_reads_as_the_tool_reads_it(page):
    name, rows = page
    wrong = []
    for b, (text, _) in rows.items():
        got, ok = convert(name, "utf-8", bytes([b]))
        # a byte the page leaves undefined is dropped without failing the call
        want = text if text is not None else (b"\0" if b == 0 else b"")
        if got != want or not ok:
            wrong.append((hex(b), got, want, ok))
    assert not wrong


def test_every_byte_writes_back_as_the_tool_writes_it(page):
    name, rows = page
    wrong = []
    for b, (text, back) in rows.items():
        if text is None:
            continue
        got, ok = convert("utf-8", name, text)
        if back is None:
            # the tool refuses the text (a byte that stands for a sequence of
            # characters with a presentation form): so do we
            if ok:
                wrong.append((hex(b), text, got, "should fail"))
        elif got != back or not ok:
            wrong.append((hex(b), text, got, back, ok))
    assert not wrong


def test_whole_page_in_one_call(page):
    # the bytes together give the concatenation of what each gives alone,
    # through the single-byte walk and the two-stage path to UTF-16 alike
    name, rows = page
    data = bytes(range(1, 256))
    want = b"".join(rows[b][0] or b"" for b in range(1, 256))
    got, ok = convert(name, "utf-8", data)
    assert ok and got == want
    utf16, ok = convert(name, "utf-16le", data)
    assert ok and utf16.decode("utf-16-le").encode() == want


# Mac Hebrew text as Mac software writes it: ASCII space, digits and
# punctuation, and Hebrew letters, which sit at 0xE0-0xFA as in ISO 8859-8.
HEBREW_TEXTS = ["\u05e9\u05dc\u05d5\u05dd, \u05e2\u05d5\u05dc\u05dd! 2024",
                "(\u05de\u05d7\u05d9\u05e8: 10.50$) [\u05d0] {\u05d1} 3*4+5=17 <\u05d2> a/b?",
                "\"#%'-;@\\^_`|~\t\r\n"]


@pytest.mark.parametrize("text", HEBREW_TEXTS)
def test_mac_hebrew_text_keeps_spaces_digits_and_punctuation(text):
    data = text.encode("iso8859_8")
    got, ok = convert("x-mac-hebrew", "utf-8", data)
    assert ok and got.decode("utf-8") == text
    got, ok = convert("utf-8", "x-mac-hebrew", text.encode("utf-8"))
    assert ok and got == data
