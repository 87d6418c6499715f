"""Randomised bzip2 blocks, as bzip2 0.9.0 wrote them: a small bzip2 writer here
builds one block with the randomisation flag set and its bytes flipped by the
format's table; Python's bz2 module (which reads the flag) checks the stream,
then Bz2 and Compression must give the same bytes."""
import bz2
import random

import pytest
import varnok2

RAND_NUMS = [
    619, 720, 127, 481, 931, 816, 813, 233, 566, 247, 985, 724, 205, 454, 863, 491,
    741, 242, 949, 214, 733, 859, 335, 708, 621, 574, 73, 654, 730, 472, 419, 436,
    278, 496, 867, 210, 399, 680, 480, 51, 878, 465, 811, 169, 869, 675, 611, 697,
    867, 561, 862, 687, 507, 283, 482, 129, 807, 591, 733, 623, 150, 238, 59, 379,
    684, 877, 625, 169, 643, 105, 170, 607, 520, 932, 727, 476, 693, 425, 174, 647,
    73, 122, 335, 530, 442, 853, 695, 249, 445, 515, 909, 545, 703, 919, 874, 474,
    882, 500, 594, 612, 641, 801, 220, 162, 819, 984, 589, 513, 495, 799, 161, 604,
    958, 533, 221, 400, 386, 867, 600, 782, 382, 596, 414, 171, 516, 375, 682, 485,
    911, 276, 98, 553, 163, 354, 666, 933, 424, 341, 533, 870, 227, 730, 475, 186,
    263, 647, 537, 686, 600, 224, 469, 68, 770, 919, 190, 373, 294, 822, 808, 206,
    184, 943, 795, 384, 383, 461, 404, 758, 839, 887, 715, 67, 618, 276, 204, 918,
    873, 777, 604, 560, 951, 160, 578, 722, 79, 804, 96, 409, 713, 940, 652, 934,
    970, 447, 318, 353, 859, 672, 112, 785, 645, 863, 803, 350, 139, 93, 354, 99,
    820, 908, 609, 772, 154, 274, 580, 184, 79, 626, 630, 742, 653, 282, 762, 623,
    680, 81, 927, 626, 789, 125, 411, 521, 938, 300, 821, 78, 343, 175, 128, 250,
    170, 774, 972, 275, 999, 639, 495, 78, 352, 126, 857, 956, 358, 619, 580, 124,
    737, 594, 701, 612, 669, 112, 134, 694, 363, 992, 809, 743, 168, 974, 944, 375,
    748, 52, 600, 747, 642, 182, 862, 81, 344, 805, 988, 739, 511, 655, 814, 334,
    249, 515, 897, 955, 664, 981, 649, 113, 974, 459, 893, 228, 433, 837, 553, 268,
    926, 240, 102, 654, 459, 51, 686, 754, 806, 760, 493, 403, 415, 394, 687, 700,
    946, 670, 656, 610, 738, 392, 760, 799, 887, 653, 978, 321, 576, 617, 626, 502,
    894, 679, 243, 440, 680, 879, 194, 572, 640, 724, 926, 56, 204, 700, 707, 151,
    457, 449, 797, 195, 791, 558, 945, 679, 297, 59, 87, 824, 713, 663, 412, 693,
    342, 606, 134, 108, 571, 364, 631, 212, 174, 643, 304, 329, 343, 97, 430, 751,
    497, 314, 983, 374, 822, 928, 140, 206, 73, 263, 980, 736, 876, 478, 430, 305,
    170, 514, 364, 692, 829, 82, 855, 953, 676, 246, 369, 970, 294, 750, 807, 827,
    150, 790, 288, 923, 804, 378, 215, 828, 592, 281, 565, 555, 710, 82, 896, 831,
    547, 261, 524, 462, 293, 465, 502, 56, 661, 821, 976, 991, 658, 869, 905, 758,
    745, 193, 768, 550, 608, 933, 378, 286, 215, 979, 792, 961, 61, 688, 793, 644,
    986, 403, 106, 366, 905, 644, 372, 567, 466, 434, 645, 210, 389, 550, 919, 135,
    780, 773, 635, 389, 707, 100, 626, 958, 165, 504, 920, 176, 193, 713, 857, 265,
    203, 50, 668, 108, 645, 990, 626, 197, 510, 357, 358, 850, 858, 364, 936, 638,
]
assert len(RAND_NUMS) == 512

_CRC = []
for _i in range(256):
    _c = _i << 24
    for _ in range(8):
        _c = ((_c << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if _c & 0x80000000 else (_c << 1) & 0xFFFFFFFF
    _CRC.append(_c)


def block_crc(data):
    c = 0xFFFFFFFF
    for b in data:
        c = ((c << 8) & 0xFFFFFFFF) ^ _CRC[(c >> 24) ^ b]
    return c ^ 0xFFFFFFFF


def randomise(block):
    out = bytearray(block)
    to_go = pos = 0
    for i in range(len(out)):
        if to_go == 0:
            to_go = RAND_NUMS[pos]
            pos = (pos + 1) % 512
        to_go -= 1
        if to_go == 1:
            out[i] ^= 1
    return bytes(out)


def bwt(block):
    """The last column of the sorted rotations and the row of the block itself.
    The rotations are told apart by their first `width` bytes, widened until
    no two agree (random data needs 8)."""
    n = len(block)
    width = 8
    while True:
        ring = block + block[:width]
        keys = [ring[i:i + width] for i in range(n)]
        order = sorted(range(n), key=keys.__getitem__)
        if width >= n or all(keys[order[j]] != keys[order[j - 1]] for j in range(1, n)):
            break
        width *= 2
    last = bytes(block[(i - 1) % n] for i in order)
    return last, order.index(0)


def write_stream(data, randomised):
    """One bzip2 stream of one block (level 9) holding `data`, which must have
    no run of four equal bytes (so the first run-length stage changes nothing)."""
    block = randomise(data) if randomised else data
    last, orig = bwt(block)
    in_use = sorted(set(last))
    mtf = list(in_use)
    syms = []
    zeros = 0

    def flush_zeros():
        nonlocal zeros
        if zeros:
            r = zeros - 1
            while True:
                syms.append(1 if r & 1 else 0)
                if r < 2:
                    break
                r = (r - 2) >> 1
            zeros = 0

    for b in last:
        j = mtf.index(b)
        if j == 0:
            zeros += 1
            continue
        flush_zeros()
        mtf.insert(0, mtf.pop(j))
        syms.append(j + 1)
    flush_zeros()
    eob = len(in_use) + 1
    syms.append(eob)
    alpha = len(in_use) + 2
    width = max(1, (alpha - 1).bit_length())
    bits = []

    def put(v, n):
        bits.append(format(v, "0%db" % n))

    for c in b"BZh9":
        put(c, 8)
    put(0x314159265359, 48)
    put(block_crc(data), 32)
    put(1 if randomised else 0, 1)
    put(orig, 24)
    used16 = 0
    for r in range(16):
        if any(r * 16 <= b < r * 16 + 16 for b in in_use):
            used16 |= 0x8000 >> r
    put(used16, 16)
    for r in range(16):
        if used16 & (0x8000 >> r):
            m = 0
            for b in in_use:
                if r * 16 <= b < r * 16 + 16:
                    m |= 0x8000 >> (b - r * 16)
            put(m, 16)
    n_sel = (len(syms) + 49) // 50
    put(2, 3)
    put(n_sel, 15)
    bits.append("0" * n_sel)  # every group uses table 0
    for _ in range(2):  # two tables of one fixed length for every symbol
        put(width, 5)
        bits.append("0" * alpha)
    for s in syms:
        put(s, width)
    put(0x177245385090, 48)
    put(block_crc(data), 32)  # combined CRC of one block: rotate 0, xor the block CRC
    text = "".join(bits)
    text += "0" * (-len(text) % 8)
    return int(text, 2).to_bytes(len(text) // 8, "big")


def sample(n, seed):
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < n:
        b = rnd.randrange(256)
        if len(out) >= 3 and out[-1] == out[-2] == out[-3] == b:
            continue
        out.append(b)
    return bytes(out)


@pytest.fixture(scope="module", params=[1000, 300000], ids=["small", "whole_table"])
def streams(request):
    # The gaps of the table add up to 278 212: 300 000 bytes use every entry.
    data = sample(request.param, request.param)
    return data, write_stream(data, False), write_stream(data, True)


def test_streams_check_with_pythons_bz2(streams):
    data, plain, randomised = streams
    assert plain != randomised
    assert bz2.decompress(plain) == data
    assert bz2.decompress(randomised) == data


@pytest.mark.parametrize("which", ["plain", "randomised"])
def test_bz2_decodes_the_block(streams, which, tmp_path):
    data, plain, randomised = streams
    stream = plain if which == "plain" else randomised
    b = varnok2.Bz2()
    assert bytes(b.UncompressMemory(memoryview(stream))) == data, b.LastErrorText
    src = tmp_path / "in.bz2"
    src.write_bytes(stream)
    assert b.UncompressFile(str(src), str(tmp_path / "out")), b.LastErrorText
    assert (tmp_path / "out").read_bytes() == data


def test_compression_type_decodes_a_randomised_block_in_pieces(streams):
    data, _, randomised = streams
    c = varnok2.Compression()
    c.Algorithm = "bzip2"
    assert bytes(c.DecompressBytes(memoryview(randomised))) == data, c.LastErrorText
    out = bytearray(c.BeginDecompressBytes(memoryview(randomised[:7])))
    for i in range(7, len(randomised), 997):
        out += c.MoreDecompressBytes(memoryview(randomised[i:i + 997]))
    out += c.EndDecompressBytes()
    assert bytes(out) == data


def test_a_damaged_randomised_block_fails_its_crc(streams):
    data, _, randomised = streams
    bad = bytearray(randomised)
    bad[len(bad) // 2] ^= 0x10
    b = varnok2.Bz2()
    assert bytes(b.UncompressMemory(memoryview(bytes(bad)))) != data
    assert not b.LastMethodSuccess
