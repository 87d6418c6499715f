#!/usr/bin/env python3
"""Generates the code-page tables of src/text/tables/ from published mappings.

The mappings come from Python's codecs module; the code pages it lacks come
from the C library's iconv converters (mostly EBCDIC national variants,
reached through ctypes), from Perl's Encode (Mac Hebrew and Mac Thai) and
from ICU's uconv (IBM Thai). The output is plain C++ source data (arrays of
16-bit values), so the build needs neither this script nor any decompressor.

Run from the top of the checkout:  /usr/bin/python3 tools/gen_code_pages.py
"""
import codecs
import ctypes
import ctypes.util
import os
import subprocess
import sys
import unicodedata

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "text", "tables")

# Single-byte code pages: (code page, source, name in that source).
SINGLE_BYTE = [
    # EBCDIC
    (37, "py", "cp037"), (500, "py", "cp500"), (870, "iconv", "IBM870"), (875, "py", "cp875"),
    (1026, "py", "cp1026"), (1047, "iconv", "IBM1047"), (1140, "py", "cp1140"),
    (1141, "iconv", "IBM1141"), (1142, "iconv", "IBM1142"), (1143, "iconv", "IBM1143"),
    (1144, "iconv", "IBM1144"), (1145, "iconv", "IBM1145"), (1146, "iconv", "IBM1146"),
    (1147, "iconv", "IBM1147"), (1148, "iconv", "IBM1148"), (1149, "iconv", "IBM1149"),
    (20273, "py", "cp273"), (20277, "iconv", "IBM277"), (20278, "iconv", "IBM278"),
    (20280, "iconv", "IBM280"), (20284, "iconv", "IBM284"), (20285, "iconv", "IBM285"),
    (20290, "iconv", "IBM290"), (20297, "iconv", "IBM297"), (20420, "iconv", "IBM420"),
    (20423, "iconv", "IBM423"), (20424, "py", "cp424"), (20838, "uconv", "ibm-838"),
    (20871, "iconv", "IBM871"), (20880, "iconv", "IBM880"), (20905, "iconv", "IBM905"), (20924, "latin9ebcdic", "IBM1047"),
    (21025, "iconv", "IBM1025"),
    # DOS (OEM)
    (437, "py", "cp437"), (708, "iconv", "ASMO-708"), (720, "py", "cp720"), (737, "py", "cp737"),
    (775, "py", "cp775"), (850, "py", "cp850"), (852, "py", "cp852"), (855, "py", "cp855"),
    (857, "py", "cp857"), (858, "py", "cp858"), (860, "py", "cp860"), (861, "py", "cp861"),
    (862, "py", "cp862"), (863, "py", "cp863"), (864, "py", "cp864"), (865, "py", "cp865"),
    (866, "py", "cp866"), (869, "py", "cp869"),
    # Windows
    (874, "py", "cp874"), (1250, "py", "cp1250"), (1251, "py", "cp1251"), (1252, "py", "cp1252"),
    (1253, "py", "cp1253"), (1254, "py", "cp1254"), (1255, "py", "cp1255"), (1256, "py", "cp1256"),
    (1257, "py", "cp1257"), (1258, "py", "cp1258"),
    # Macintosh
    (10000, "py", "mac_roman"), (10004, "py", "mac_arabic"), (10005, "perl", "MacHebrew"),
    (10006, "py", "mac_greek"), (10007, "py", "mac_cyrillic"), (10010, "py", "mac_romanian"),
    (10017, "iconv", "MAC-UK"), (10021, "perl", "MacThai"), (10029, "py", "mac_latin2"), (10079, "py", "mac_iceland"), (10081, "py", "mac_turkish"),
    (10082, "py", "mac_croatian"),
    # ISO-8859 (28591 takes the mappings of 1252, below)
    (28592, "py", "iso8859_2"), (28593, "py", "iso8859_3"), (28594, "py", "iso8859_4"),
    (28595, "py", "iso8859_5"), (28596, "py", "iso8859_6"), (28597, "py", "iso8859_7"),
    (28598, "py", "iso8859_8"), (28599, "py", "iso8859_9"), (28600, "py", "iso8859_10"),
    (28601, "py", "iso8859_11"), (28603, "py", "iso8859_13"), (28605, "py", "iso8859_15"),
    # other
    (20105, "iconv", "ISO_646.IRV:1991"), (20106, "iconv", "DIN_66003"),
    (20107, "iconv", "SEN_850200_B"), (20108, "iconv", "NS_4551-1"), (20127, "py", "ascii"),
    (20261, "iconv", "T.61-8BIT"), (20866, "py", "koi8_r"), (21866, "py", "koi8_u"),
]
# Code pages served with the mappings of another: (code page, the other).
SINGLE_BYTE_ALIASES = [(28591, 1252), (20269, 20261), (38598, 28598)]

# Multi-byte code pages: (code page, Python codec, primary slot count).
MULTI_BYTE = [
    (932, "cp932", 25183), (936, "gbk", 46811), (949, "cp949", 32749), (51949, "euc_kr", 32749),
    (950, "cp950", 38459), (1361, "johab", 32749), (51932, "euc_jp", 25873),
]
# (code page, code page whose data it uses, primary slot count, kind)
MULTI_BYTE_ALIASES = [(51936, 936, 38459, "own"), (52936, 936, 46811, "shared"),
                      (10001, 932, 23021, "macjapanese")]

# ---------------------------------------------------------------------------
# iconv through ctypes (only for the code pages Python's codecs lack)

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                        ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                        ctypes.POINTER(ctypes.c_size_t)]
_libc.iconv_close.argtypes = [ctypes.c_void_p]


def iconv_decode(name, data):
    """Decodes bytes with iconv; None when they are not one complete text."""
    cd = _libc.iconv_open(b"UTF-32LE", name.encode())
    if cd in (None, ctypes.c_void_p(-1).value):
        raise SystemExit(f"iconv does not know {name}")
    try:
        inbuf = ctypes.create_string_buffer(data, len(data))
        outbuf = ctypes.create_string_buffer(64)
        inp = ctypes.c_char_p(ctypes.addressof(inbuf))
        outp = ctypes.c_char_p(ctypes.addressof(outbuf))
        inleft = ctypes.c_size_t(len(data))
        outleft = ctypes.c_size_t(64)
        r = _libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp),
                        ctypes.byref(outleft))
        if r == ctypes.c_size_t(-1).value or inleft.value:
            return None
        # flush any pending state
        r = _libc.iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(outleft))
        n = 64 - outleft.value
        return outbuf.raw[:n].decode("utf-32-le")
    finally:
        _libc.iconv_close(cd)


# ---------------------------------------------------------------------------
# Perl's Encode and ICU's uconv (for the pages neither Python nor iconv has)

# Prints "D byte unit..." for every byte that decodes, "E unit byte..." for
# every BMP unit that encodes, without fallback substitution.
PERL_DUMP = r"""
use Encode;
no warnings;
my $e = find_encoding($ARGV[0]) or die "no $ARGV[0]\n";
for my $b (1 .. 255) {
  my $in = chr($b);
  my $s = eval { $e->decode($in, Encode::FB_CROAK) };
  print "D $b", (map { " " . ord($_) } split(//, $s)), "\n" if defined $s && length $s;
}
for my $u (1 .. 0xFFFF) {
  next if $u >= 0xD800 && $u <= 0xDFFF;
  my $in = chr($u);
  my $r = eval { $e->encode($in, Encode::FB_CROAK) };
  print "E $u ", join(" ", unpack("C*", $r)), "\n" if defined $r && length $r;
}
"""


def perl_tables(name):
    """({byte: [units]}, {unit: bytes}) as Perl's Encode converts them."""
    out = subprocess.run(["perl", "-e", PERL_DUMP, name], check=True, capture_output=True,
                         text=True).stdout
    dec, enc = {}, {}
    for line in out.splitlines():
        kind, key, *vals = line.split()
        if kind == "D":
            dec[int(key)] = [int(v) for v in vals]
        else:
            enc[int(key)] = bytes(int(v) for v in vals)
    return dec, enc


def uconv(args, data):
    r = subprocess.run(["uconv"] + args, input=data, capture_output=True)
    return r.stdout if r.returncode == 0 else None


def uconv_tables(name):
    """({byte: [units]}, {unit: bytes}) as ICU's uconv converts them, with its
    default (no fallback) mappings."""
    dec = {}
    for b in range(1, 256):
        r = uconv(["-f", name, "-t", "utf-32le", "--from-callback", "stop"], bytes([b]))
        if r:
            dec[b] = [int.from_bytes(r[i:i + 4], "little") for i in range(0, len(r), 4)]
    # Every unit in one run, each followed by a two-byte marker; units the page
    # lacks are skipped, so a unit's bytes are whatever stands before its marker.
    units = [u for u in range(1, 0x10000) if not 0xD800 <= u <= 0xDFFF]
    marker = uconv(["-f", "utf-8", "-t", name, "--to-callback", "stop"], b"AB")
    text = "".join(chr(u) + "AB" for u in units).encode("utf-8")
    out = uconv(["-f", "utf-8", "-t", name, "--to-callback", "skip"], text)
    if not marker or len(marker) != 2 or out is None:
        raise SystemExit(f"uconv cannot convert to {name}")
    enc, pos = {}, 0
    for u in units:
        # a unit's code can equal the marker's first byte, but then the next
        # byte is that first byte again, not the second
        end = out.index(marker, pos)
        if end > pos:
            enc[u] = out[pos:end]
        pos = end + 2
    return dec, enc


# ---------------------------------------------------------------------------
# mapping extraction

_TOOL_TABLES = {}

# Perl's Mac Hebrew and Mac Thai leave bytes of the ASCII range undefined.
# Mac Hebrew's source table marks the space, the digits and the punctuation
# at 0x20-0x3F (but "&"), 0x5B, 0x5D and 0x7B-0x7D as left-to-right, a
# direction Perl cannot express, so it drops those bytes and writes these
# characters as their right-to-left copies at 0xA0 and above; neither page
# has DEL. Mac software writes these bytes as plain ASCII, and the platform's
# own tables of both pages keep 0x00-0x7F as ASCII both ways: so the bytes
# left undefined there read as ASCII, and every ASCII character writes as its
# own byte. The bytes Perl defines, the copies among them, read as in Perl.
ASCII_BASED = {"MacHebrew", "MacThai"}


def with_ascii_base(dec, enc):
    dec = dict(dec)
    for b in range(1, 0x80):
        dec.setdefault(b, [b])
    enc = dict(enc)
    enc.update((u, bytes([u])) for u in range(1, 0x80))
    return dec, enc


def tool_tables(source, name):
    if (source, name) not in _TOOL_TABLES:
        fetch = perl_tables if source == "perl" else uconv_tables
        tables = fetch(name)
        if name in ASCII_BASED:
            tables = with_ascii_base(*tables)
        _TOOL_TABLES[source, name] = tables
    return _TOOL_TABLES[source, name]


def single_byte_sequences(source, name):
    """{byte: units} for the bytes that decode to more than one character."""
    if source not in ("perl", "uconv"):
        return {}
    dec, _ = tool_tables(source, name)
    seqs = {b: u for b, u in dec.items() if len(u) > 1 and all(0 < c <= 0xFFFF for c in u)}
    if any(len(u) > 4 for u in seqs.values()):
        raise SystemExit(f"{name}: a byte stands for more than four characters")
    return seqs


def single_byte_decode(source, name):
    """256 entries: the character of each byte, or None."""
    table = []
    for b in range(256):
        raw = bytes([b])
        if source in ("perl", "uconv"):
            units = tool_tables(source, name)[0].get(b, [])
            ch = chr(units[0]) if len(units) == 1 else None
        elif source == "py":
            try:
                ch = raw.decode(name)
            except UnicodeDecodeError:
                ch = None
        else:
            ch = iconv_decode(name, raw)
        if ch is not None and (len(ch) != 1 or ord(ch) > 0xFFFF or ord(ch) == 0xFFFD):
            ch = None
        table.append(ord(ch) if ch is not None else 0)
    table[0] = 0
    if source == "latin9ebcdic":
        # IBM 924 is the 1047 layout carrying ISO 8859-15 instead of ISO 8859-1:
        # the eight positions that differ between the two Latin sets change.
        swap = {0xA4: 0x20AC, 0xA6: 0x0160, 0xA8: 0x0161, 0xB4: 0x017D, 0xB8: 0x017E,
                0xBC: 0x0152, 0xBD: 0x0153, 0xBE: 0x0178}
        table = [swap.get(u, u) for u in table]
    return table


def encodable_units(name):
    """(unit, bytes) for every non-surrogate BMP unit the codec can encode."""
    for u in range(1, 0x10000):
        if 0xD800 <= u <= 0xDFFF:
            continue
        try:
            yield u, chr(u).encode(name)
        except UnicodeEncodeError:
            continue


def single_byte_encode(source, name, decode):
    """The from-Unicode mappings {unit: byte}."""
    enc = {}
    if source in ("perl", "uconv"):
        return {u: e[0] for u, e in tool_tables(source, name)[1].items()
                if len(e) == 1 and u <= 0xFFFF}
    if source != "py":
        for b in range(255, 0, -1):  # the lowest byte wins for a repeated character
            if decode[b]:
                enc[decode[b]] = b
        return enc
    for u, e in encodable_units(name):
        if len(e) == 1:
            enc[u] = e[0]
    return enc


def multi_byte_decode(name):
    """{code: unit}: one-byte codes 0x00-0xFF, two-byte codes lead << 8 | trail."""
    dec = {}
    for b in range(1, 256):
        try:
            ch = bytes([b]).decode(name)
        except UnicodeDecodeError:
            continue
        if len(ch) == 1 and ord(ch) <= 0xFFFF:
            dec[b] = ord(ch)
    for lead in range(0x80, 0x100):
        for trail in range(0x100):
            try:
                ch = bytes([lead, trail]).decode(name)
            except UnicodeDecodeError:
                continue
            if len(ch) == 1 and ord(ch) <= 0xFFFF:
                dec[lead << 8 | trail] = ord(ch)
    return dec


def multi_byte_encode(name):
    enc = {}
    for u, e in encodable_units(name):
        if len(e) == 1:
            enc[u] = e[0]
        elif len(e) == 2:
            enc[u] = e[0] << 8 | e[1]
    return enc


def from_unicode_exceptions(dec, enc):
    """The from-Unicode table is the inverse of the decoding (lowest code wins)
    corrected by these (unit, code) pairs; code 0 removes the unit."""
    inv = {}
    for code in sorted(dec):
        inv.setdefault(dec[code], code)
    out = []
    for u in sorted(set(inv) | set(enc)):
        want = enc.get(u, 0)
        if inv.get(u, 0) != want:
            out.append((u, want))
    return out


def segments(dec, lo, hi):
    """Encodes {code: unit} for codes lo..hi as a run list of 16-bit values:
    start, count, units... for a listed run, or start, 0x8000 | count, first
    unit for a run whose units rise by one. Units of 0 fill small gaps."""
    codes = sorted(c for c in dec if lo <= c <= hi)
    runs = []
    for c in codes:
        if runs and c - runs[-1][-1] <= 3:
            runs[-1].append(c)
        else:
            runs.append([c])
    words = []
    for run in runs:
        start, end = run[0], run[-1]
        units = [dec.get(c, 0) for c in range(start, end + 1)]
        i = 0
        while i < len(units):
            # a rising stretch of 6 or more becomes one linear run
            j = i
            while j + 1 < len(units) and units[j] and units[j + 1] == units[j] + 1:
                j += 1
            if j - i + 1 >= 6:
                words += [start + i, 0x8000 | (j - i + 1), units[i]]
                i = j + 1
                continue
            k = i
            while k < len(units):
                m = k
                while m + 1 < len(units) and units[m] and units[m + 1] == units[m] + 1:
                    m += 1
                if m - k + 1 >= 6:
                    break
                k += 1
            chunk = units[i:k]
            while chunk and chunk[-1] == 0:
                chunk.pop()
            while chunk and chunk[0] == 0:
                chunk.pop(0)
                i += 1
            if chunk:
                words += [start + i, len(chunk)] + chunk
            i = k
    return words


# ---------------------------------------------------------------------------
# output

HEADER = "// Generated by tools/gen_code_pages.py from published code-page mappings. Do not edit.\n"


def fmt_words(name, words, per_line=16):
    lines = [f"static const uint16_t {name}[] = {{"]
    for i in range(0, len(words), per_line):
        lines.append("    " + ",".join(f"0x{w:04X}" for w in words[i:i + per_line]) + ",")
    if not words:
        lines.append("    0,")
    lines.append("};")
    return "\n".join(lines) + "\n"


def flat_pairs(pairs):
    out = []
    for a, b in pairs:
        out += [a, b]
    return out


PAGE_ROW = ("    {{{cp}, {data}, {slots}, {multi}, {ascii}, {share}, kCp{data}One, {n1}, {two}, {n2}, "
            "kCp{data}X, {nx}, {seq}, {nseq}}},\n")


def sequence_words(seqs):
    """byte, count, units... for every byte that stands for several characters."""
    words = []
    for b in sorted(seqs):
        words += [b, len(seqs[b])] + seqs[b]
    return words


def gen_single_byte():
    body = [HEADER, "// Single-byte code pages: their byte-to-unit run lists and the\n"
            "// corrections of the inverted from-Unicode table.\n\n"]
    rows = []
    for cp, source, name in SINGLE_BYTE:
        dec = single_byte_decode(source, name)
        enc = single_byte_encode(source, name, dec)
        ascii_identity = all(dec[b] == b for b in range(1, 128)) and all(
            enc.get(b) == b for b in range(1, 128))
        dmap = {b: dec[b] for b in range(1, 256) if dec[b]}
        exc = from_unicode_exceptions(dmap, enc)
        one = segments(dmap, 0x01, 0xFF)
        seq = sequence_words(single_byte_sequences(source, name))
        body.append(fmt_words(f"kCp{cp}One", one))
        body.append(fmt_words(f"kCp{cp}X", flat_pairs(exc)))
        if seq:
            body.append(fmt_words(f"kCp{cp}Seq", seq))
        rows.append(dict(cp=cp, data=cp, slots=269, multi="false", ascii=ascii_identity,
                         share="MultiByteShare::None", n1=len(one), two="nullptr", n2=0,
                         nx=2 * len(exc), seq=f"kCp{cp}Seq" if seq else "nullptr",
                         nseq=len(seq)))
    for cp, other in SINGLE_BYTE_ALIASES:
        src = next(r for r in rows if r["cp"] == other)
        rows.append(dict(src, cp=cp))
    write("single_byte_pages.inc", "".join(body))
    return rows


def gen_multi_byte():
    rows = []
    for cp, name, slots in MULTI_BYTE:
        dec = multi_byte_decode(name)
        enc = multi_byte_encode(name)
        ascii_identity = all(dec.get(b) == b for b in range(1, 128)) and all(
            enc.get(b) == b for b in range(1, 128))
        exc = from_unicode_exceptions(dec, enc)
        one = segments(dec, 0x01, 0xFF)
        two = segments(dec, 0x100, 0xFFFF)
        text = [HEADER, f"// Code page {cp} ({name}): the one-byte and two-byte codes as run\n"
                "// lists, then the corrections of the inverted from-Unicode table.\n\n"]
        text.append(fmt_words(f"kCp{cp}One", one))
        text.append(fmt_words(f"kCp{cp}Two", two))
        text.append(fmt_words(f"kCp{cp}X", flat_pairs(exc)))
        write(f"cp{cp}.inc", "".join(text))
        rows.append(dict(cp=cp, data=cp, slots=slots, multi="true", ascii=ascii_identity,
                         share="MultiByteShare::None", n1=len(one), two=f"kCp{cp}Two",
                         n2=len(two), nx=2 * len(exc), seq="nullptr", nseq=0))
        print(f"cp{cp}: {len(dec)} codes, {len(enc)} units, {len(exc)} corrections, "
              f"{len(one) + len(two) + 2 * len(exc)} words")
    kinds = {"own": "MultiByteShare::OwnTables", "shared": "MultiByteShare::SharedTables",
             "macjapanese": "MultiByteShare::MacJapanese"}
    for cp, other, slots, kind in MULTI_BYTE_ALIASES:
        src = next(r for r in rows if r["cp"] == other)
        rows.append(dict(src, cp=cp, slots=slots, share=kinds[kind]))
    return rows


def gen_index(rows):
    text = [HEADER, "// Every code page served through tables, sorted by number:\n"
            "// {code page, code page of the data, primary slots, multi-byte, ASCII\n"
            "//  identity, sharing, one-byte runs, two-byte runs, corrections,\n"
            "//  bytes that stand for several characters}\n\n",
            '#include "text/tables/single_byte_pages.inc"\n']
    for cp, _, _ in MULTI_BYTE:
        text.append(f'#include "text/tables/cp{cp}.inc"\n')
    text.append("\nstatic const CodePageData kCodePages[] = {\n")
    for r in sorted(rows, key=lambda r: r["cp"]):
        r = dict(r, ascii="true" if r["ascii"] else "false")
        text.append(PAGE_ROW.format(**r))
    text.append("};\n")
    write("code_pages.inc", "".join(text))


def simple_case(u, upper):
    """The Unicode simple case mapping of one BMP character, or None."""
    ch = chr(u)
    m = ch.upper() if upper else ch.lower()
    if len(m) != 1:
        # The full mapping expands; the simple one is the title form for the
        # Greek letters with a subscript iota and the plain letter for U+0130.
        if upper:
            t = ch.title()
            m = t if len(t) == 1 else ch
        else:
            m = "i" if u == 0x130 else ch
    if m == ch or ord(m) > 0xFFFF:
        return None
    return ord(m)


CASE_BLOCKS = [(0x0080, 0x058F), (0x10A0, 0x10FF), (0x1D7D, 0x1D7D), (0x1E00, 0x1FFF),
               (0x2100, 0x218F), (0x2C00, 0x2D2F), (0xFF00, 0xFFEF)]


def gen_case_tables():
    text = [HEADER, "// Simple case mappings of the covered blocks: for each bucket\n"
            "// (unit mod 100) its (from, to) pairs; kCaseLowerStart[i] .. [i + 1]\n"
            "// delimit bucket i (in pairs).\n\n"]
    for upper, label in ((False, "Lower"), (True, "Upper")):
        buckets = [[] for _ in range(100)]
        for lo, hi in CASE_BLOCKS:
            for u in range(lo, hi + 1):
                if 0x00C0 <= u <= 0x00FE and u != 0xD7 and u != 0xF7 and u != 0xDF:
                    continue  # computed by offset
                m = simple_case(u, upper)
                if m is not None:
                    buckets[u % 100].append((u, m))
        starts = [0]
        pairs = []
        for b in buckets:
            if len(b) > 50:
                raise SystemExit("case bucket overflow")
            pairs += b
            starts.append(len(pairs))
        text.append(fmt_words(f"kCase{label}Pairs", flat_pairs(pairs)))
        text.append(fmt_words(f"kCase{label}Start", starts))
    write("case_tables.inc", "".join(text))


def gen_kana():
    # Half-width katakana 0xA1-0xDF of Shift-JIS and the Shift-JIS code of the
    # full-width character each stands for (the compatibility decomposition).
    codes = []
    for b in range(0xA1, 0xE0):
        half = bytes([b]).decode("cp932")
        full = unicodedata.normalize("NFKC", half)
        # the two sound marks decompose to combining forms; the full-width
        # spacing marks are the ones a text shows
        full = {"\u3099": "\u309b", "\u309a": "\u309c"}.get(full, full)
        e = full.encode("cp932")
        codes.append(e[0] << 8 | e[1])
    text = [HEADER, "// Shift-JIS codes of the full-width forms of the half-width katakana\n"
            "// 0xA1 to 0xDF.\n\n", fmt_words("kHalfToFullKana", codes, 8)]
    write("half_width_kana.inc", "".join(text))


# The IBM extension codes of Shift-JIS and the JIS rows 0x79 to 0x7C they
# travel as in ISO-2022-JP (as src/text/japanese.cpp writes them): lead byte,
# first and last trail byte, JIS first byte, JIS second byte minus trail byte.
IBM_EXTENSION = [
    (0xFA, 0x40, 0x49, 0x7C, 0x31), (0xFA, 0x55, 0x57, 0x7C, 0x27),
    (0xFA, 0x5C, 0x7E, 0x79, -0x3B), (0xFA, 0x80, 0xBA, 0x79, -0x3C),
    (0xFA, 0xBB, 0xFC, 0x7A, -0x9A), (0xFB, 0x40, 0x5B, 0x7A, 0x23),
    (0xFB, 0x5C, 0x7E, 0x7B, -0x3B), (0xFB, 0x80, 0xBA, 0x7B, -0x3C),
    (0xFB, 0xBB, 0xFC, 0x7C, -0x9A), (0xFC, 0x40, 0x4B, 0x7C, 0x23),
]


def jis_to_sjis(j1, j2):
    s1 = ((j1 + 1) >> 1) + (0x70 if j1 <= 0x5E else 0xB0)
    s2 = (j2 + 0x1F if j2 < 0x60 else j2 + 0x20) if j1 & 1 else j2 + 0x7E
    return bytes([s1, s2])


def gen_jis0208():
    """The character of every JIS X 0208 cell as ISO-2022-JP decodes it
    (Python's iso2022_jp codec), plus the NEC row 13 and the IBM extension
    rows that the Shift-JIS encoder writes; 0 for a cell with none."""
    cells = [0] * (94 * 94)
    for j1 in range(0x21, 0x7F):
        for j2 in range(0x21, 0x7F):
            try:
                ch = (b"\x1b$B" + bytes([j1, j2]) + b"\x1b(B").decode("iso2022_jp")
            except UnicodeDecodeError:
                ch = None
            if ch is None and j1 == 0x2D:
                try:
                    ch = jis_to_sjis(j1, j2).decode("cp932")
                except UnicodeDecodeError:
                    ch = None
            if ch is not None and len(ch) == 1 and ord(ch) <= 0xFFFF:
                cells[(j1 - 0x21) * 94 + j2 - 0x21] = ord(ch)
    for lead, lo, hi, j1, delta in IBM_EXTENSION:
        for t in range(lo, hi + 1):
            ch = bytes([lead, t]).decode("cp932")
            cells[(j1 - 0x21) * 94 + t + delta - 0x21] = ord(ch)
    text = [HEADER, "// JIS X 0208 cells (row - 0x21) * 94 + (cell - 0x21) to UTF-16 units as\n"
            "// ISO-2022-JP decodes them; 0 where a cell holds no character.\n\n",
            fmt_words("kJis0208ToUnicode", cells)]
    write("jis0208.inc", "".join(text))


def gb18030_four(linear):
    b4 = linear % 10
    rest = linear // 10
    b3 = rest % 126
    rest //= 126
    return bytes([rest // 10 + 0x81, rest % 10 + 0x30, b3 + 0x81, b4 + 0x30])


def gen_gb18030():
    """GB18030 from Python's codec: every two-byte code (lead 0x81-0xFE, trail
    0x40-0x7E or 0x80-0xFE), and the four-byte codes of the BMP as runs of
    consecutive characters over their linear index (0 for 81 30 81 30)."""
    trails = list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))
    two = []
    for lead in range(0x81, 0xFF):
        for trail in trails:
            try:
                ch = bytes([lead, trail]).decode("gb18030")
            except UnicodeDecodeError:
                ch = "\0"
            two.append(ord(ch) if len(ch) == 1 and ord(ch) <= 0xFFFF else 0)
    runs = []
    last = None
    for linear in range(39420):
        try:
            ch = gb18030_four(linear).decode("gb18030")
        except UnicodeDecodeError:
            last = None
            continue
        u = ord(ch)
        if last is None or u != last + 1 or linear != runs[-1][0] + runs[-1][2]:
            runs.append([linear, u, 0])
        runs[-1][2] += 1
        last = u
    starts = []
    for linear, u, _ in runs:
        starts += [linear, u]
    starts += [39420, 0]
    text = [HEADER, "// GB18030: the two-byte codes (lead - 0x81) * 190 + trail index, and the\n"
            "// four-byte BMP runs as (linear index, first unit) pairs ending in a\n"
            "// sentinel.\n\n",
            fmt_words("kGb18030Two", two),
            fmt_words("kGb18030FourRuns", starts)]
    write("gb18030.inc", "".join(text))


def write(name, text):
    path = os.path.join(OUT, name)
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


def main():
    os.makedirs(OUT, exist_ok=True)
    gen_index(gen_single_byte() + gen_multi_byte())
    gen_case_tables()
    gen_kana()
    gen_jis0208()
    gen_gb18030()
    return 0


if __name__ == "__main__":
    sys.exit(main())
