#!/usr/bin/env python3
"""Prints the expected conversions of every served code page, computed with
Python's codecs (and, for the pages Python lacks, the C library's iconv,
Perl's Encode and ICU's uconv), for the C++ conversion tests.

Arguments: the code pages to print (all when none are given).
Each output line: code page, then four hex fields:
  bytes to decode, their decoding in UTF-8, UTF-8 text to encode, its encoding.
"""
import ctypes
import ctypes.util
import subprocess
import sys

PY = {
    37: "cp037", 500: "cp500", 875: "cp875", 1026: "cp1026", 1140: "cp1140", 20273: "cp273",
    20424: "cp424", 437: "cp437", 720: "cp720", 737: "cp737", 775: "cp775", 850: "cp850",
    852: "cp852", 855: "cp855", 857: "cp857", 858: "cp858", 860: "cp860", 861: "cp861",
    862: "cp862", 863: "cp863", 864: "cp864", 865: "cp865", 866: "cp866", 869: "cp869",
    874: "cp874", 1250: "cp1250", 1251: "cp1251", 1252: "cp1252", 1253: "cp1253",
    1254: "cp1254", 1255: "cp1255", 1256: "cp1256", 1257: "cp1257", 1258: "cp1258",
    10000: "mac_roman", 10004: "mac_arabic", 10006: "mac_greek", 10007: "mac_cyrillic",
    10010: "mac_romanian", 10029: "mac_latin2", 10079: "mac_iceland", 10081: "mac_turkish",
    10082: "mac_croatian", 28591: "cp1252", 28592: "iso8859_2", 28593: "iso8859_3",
    28594: "iso8859_4", 28595: "iso8859_5", 28596: "iso8859_6", 28597: "iso8859_7",
    28598: "iso8859_8", 28599: "iso8859_9", 28600: "iso8859_10", 28601: "iso8859_11",
    28603: "iso8859_13", 28605: "iso8859_15", 38598: "iso8859_8", 20127: "ascii",
    20866: "koi8_r", 21866: "koi8_u",
}
ICONV = {
    870: "IBM870", 1047: "IBM1047", 1141: "IBM1141", 1142: "IBM1142", 1143: "IBM1143",
    1144: "IBM1144", 1145: "IBM1145", 1146: "IBM1146", 1147: "IBM1147", 1148: "IBM1148",
    1149: "IBM1149", 20277: "IBM277", 20278: "IBM278", 20280: "IBM280", 20284: "IBM284",
    20285: "IBM285", 20290: "IBM290", 20297: "IBM297", 20420: "IBM420", 20423: "IBM423",
    20871: "IBM871", 20880: "IBM880", 20905: "IBM905", 21025: "IBM1025", 708: "ISO-8859-6",
    10017: "MAC-UK", 20105: "ISO_646.IRV:1991", 20106: "DIN_66003", 20107: "SEN_850200_B",
    20108: "NS_4551-1", 20261: "T.61-8BIT", 20269: "T.61-8BIT",
}
PERL = {10005: "MacHebrew", 10021: "MacThai"}
UCONV = {20838: "ibm-838"}
MULTI = {
    932: "cp932", 936: "gbk", 51936: "gbk", 52936: "gbk", 949: "cp949", 51949: "euc_kr",
    950: "cp950", 1361: "johab", 51932: "euc_jp", 10001: "cp932",
}

libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]


def iconv(src, dst, data):
    cd = libc.iconv_open(dst.encode(), src.encode())
    try:
        inbuf = ctypes.create_string_buffer(data, len(data))
        outbuf = ctypes.create_string_buffer(4 * len(data) + 16)
        inp = ctypes.c_char_p(ctypes.addressof(inbuf))
        outp = ctypes.c_char_p(ctypes.addressof(outbuf))
        inleft = ctypes.c_size_t(len(data))
        outleft = ctypes.c_size_t(len(outbuf))
        r = libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp),
                       ctypes.byref(outleft))
        if r == ctypes.c_size_t(-1).value or inleft.value:
            return None
        libc.iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(outleft))
        return outbuf.raw[:len(outbuf) - outleft.value]
    finally:
        libc.iconv_close(cd)


# Mac Arabic bytes of right-to-left text, which the converter first brings
# from visual into logical order; they are checked on their own.
MAC_ARABIC_RTL = set([0x81, 0x8C, 0x93, 0x98, 0x9B, 0xC0] + list(range(0xA0, 0xA5)) +
                     list(range(0xA6, 0xAC)) + list(range(0xAD, 0xBB)) +
                     list(range(0xBC, 0xBF)) + list(range(0xDB, 0xE0)) + list(range(0xFB, 0xFE)))


def single_byte_line(cp, decode, encode):
    good = bytearray()
    text = []
    for b in range(1, 256):
        if cp == 10004 and b in MAC_ARABIC_RTL:
            continue
        ch = decode(bytes([b]))
        if ch is None or len(ch) != 1 or ch == "\ufffd":
            continue
        good.append(b)
        text.append(ch)
    t = "".join(text)
    if cp == 28591:
        # ISO-8859-1 reads as windows-1252 but writes only its own characters
        latin = "".join(c for c in t if ord(c) < 0x100)
        return cp, bytes(good), t.encode("utf-8"), latin.encode("utf-8"), latin.encode("latin-1")
    return cp, bytes(good), t.encode("utf-8"), t.encode("utf-8"), encode(t)


def py_decoder(name):
    def d(b):
        try:
            return b.decode(name)
        except UnicodeDecodeError:
            return None
    return d


def iconv_decoder(name):
    def d(b):
        r = iconv(name, "UTF-32LE", b)
        return r.decode("utf-32-le") if r is not None else None
    return d


PERL_DECODE = r"""
use Encode;
my $e = find_encoding($ARGV[0]) or die;
for my $b (1 .. 255) {
  my $in = chr($b);
  my $s = eval { $e->decode($in, Encode::FB_CROAK) };
  print "$b ", unpack("H*", Encode::encode("UTF-8", $s)), "\n" if defined $s && length $s;
}
"""
PERL_ENCODE = r"""
use Encode;
binmode STDIN; binmode STDOUT;
local $/;
my $s = Encode::decode("UTF-8", <STDIN>);
print Encode::encode($ARGV[0], $s, Encode::FB_CROAK);
"""


def perl_decoder(name):
    out = subprocess.run(["perl", "-e", PERL_DECODE, name], check=True, capture_output=True,
                         text=True).stdout
    table = {}
    for line in out.splitlines():
        b, text = line.split()
        table[bytes([int(b)])] = bytes.fromhex(text).decode("utf-8")
    return table.get


def perl_encoder(name):
    return lambda t: subprocess.run(["perl", "-e", PERL_ENCODE, name], input=t.encode("utf-8"),
                                    check=True, capture_output=True).stdout


def ascii_based(decode, encode):
    """Perl's Mac Hebrew and Mac Thai leave bytes of 0x00-0x7F undefined (the
    left-to-right space, digits and punctuation of Mac Hebrew, DEL of both);
    the platform's tables of these pages keep 0x00-0x7F as ASCII both ways,
    so those bytes read as ASCII and ASCII characters write as ASCII bytes."""
    def d(b):
        ch = decode(b)
        return ch if ch is not None or b[0] >= 0x80 else b.decode("ascii")

    def e(t):
        # each character of these pages writes as one byte
        other = iter(encode("".join(c for c in t if c >= "\x80")))
        return bytes(ord(c) if c < "\x80" else next(other) for c in t)
    return d, e


def uconv_decoder(name):
    def d(b):
        r = subprocess.run(["uconv", "-f", name, "-t", "utf-8", "--from-callback", "stop"],
                           input=b, capture_output=True)
        return r.stdout.decode("utf-8") if r.returncode == 0 and r.stdout else None
    return d


def uconv_encoder(name):
    return lambda t: subprocess.run(["uconv", "-f", "utf-8", "-t", name, "--to-callback", "stop"],
                                    input=t.encode("utf-8"), check=True,
                                    capture_output=True).stdout


def encoder_inverse(name):
    inv = {}
    for u in range(0xFFFF, 0, -1):
        if 0xD800 <= u <= 0xDFFF:
            continue
        try:
            e = chr(u).encode(name)
        except UnicodeEncodeError:
            continue
        if len(e) == 2:
            inv[e] = chr(u)
    return inv


def multi_byte_line(cp, name):
    inverse = encoder_inverse(name) if cp == 10001 else {}
    good = bytearray()
    text = []
    for b in range(1, 256):
        try:
            ch = bytes([b]).decode(name)
        except UnicodeDecodeError:
            continue
        if len(ch) == 1:
            good.append(b)
            text.append(ch)
    for lead in range(0x80, 0x100):
        for trail in range(0x100):
            try:
                ch = bytes([lead, trail]).decode(name)
            except UnicodeDecodeError:
                continue
            if len(ch) == 1 and ord(ch) <= 0xFFFF:
                if cp == 10001:
                    # Mac Japanese decodes by the inverse of its encoder: only
                    # codes some character encodes to come back, as the lowest
                    # such character
                    code = bytes([lead, trail])
                    if code not in inverse:
                        continue
                    ch = inverse[code]
                good += bytes([lead, trail])
                text.append(ch)
    t = "".join(text)
    # characters that encode to three bytes (JIS X 0212 in EUC-JP) are not served
    enc_text = "".join(c for c in t if len(c.encode(name)) <= 2)
    return cp, bytes(good), t.encode("utf-8"), enc_text.encode("utf-8"), enc_text.encode(name)


def main():
    wanted = set(int(a) for a in sys.argv[1:])  # none: every page
    pick = lambda table: [(cp, n) for cp, n in table.items() if not wanted or cp in wanted]
    lines = []
    for cp, name in pick(PY):
        lines.append(single_byte_line(cp, py_decoder(name), lambda t, n=name: t.encode(n)))
    for cp, name in pick(ICONV):
        lines.append(single_byte_line(cp, iconv_decoder(name),
                                      lambda t, n=name: iconv("UTF-8", n, t.encode("utf-8"))))
    for cp, name in pick(PERL):
        lines.append(single_byte_line(cp, *ascii_based(perl_decoder(name), perl_encoder(name))))
    for cp, name in pick(UCONV):
        lines.append(single_byte_line(cp, uconv_decoder(name), uconv_encoder(name)))
    for cp, name in pick(MULTI):
        lines.append(multi_byte_line(cp, name))
    out = sys.stdout
    for cp, a, b, c, d in lines:
        out.write(f"{cp} {a.hex()} {b.hex()} {c.hex()} {d.hex()}\n")


main()
