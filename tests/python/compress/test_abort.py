"""AbortCurrent of Bz2 and UnixCompress: an abort set from another thread ends a
1 GiB file or memory operation quickly, leaves an existing target file as it was
and is logged; LoadTaskCaller of ZipCrc and TrustedRoots."""
import os
import shutil
import subprocess
import threading
import time

import pytest
import varnok2

GIB = 1 << 30
FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures", "compress")
BEFORE = b"the target as it was before the call"


def lzw_zeros(n):
    """A .Z stream (block mode, 16-bit codes) of n zero bytes: the codes 0, 257,
    258, ... each stand for one zero more than the one before; the last code
    covers what is left. The code width grows after the table reaches a power of
    two, with the group of eight codes filled up first."""
    out = bytearray(b"\x1f\x9d\x90")
    bits = count = in_group = 0
    width, threshold, next_free = 9, 513, 257

    def put(code):
        nonlocal bits, count, in_group
        bits |= code << count
        count += width
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
        in_group += 1

    left, run = n, 1
    while left > 0:
        take = min(run, left)
        put(0 if take == 1 else 255 + take)
        left -= take
        if take == run and left > 0:
            run += 1
            next_free += 1
            if next_free >= threshold and width < 16:
                while in_group % 8:
                    put(0)
                in_group = 0
                width += 1
                threshold = (1 << width) + 1 if width < 16 else 65536
    if count:
        out.append(bits & 0xFF)
    return bytes(out)


@pytest.mark.skipif(not shutil.which("compress"), reason="ncompress not installed")
def test_zero_stream_maker_agrees_with_compress():
    data = lzw_zeros(5_000_000)
    r = subprocess.run(["compress", "-dc"], input=data, capture_output=True, timeout=30)
    assert r.returncode == 0 and r.stdout == bytes(5_000_000)


@pytest.fixture(scope="module")
def big_input(tmp_path_factory):
    """A sparse 1 GiB file of zeros."""
    path = tmp_path_factory.mktemp("abort") / "big.bin"
    with open(path, "wb") as f:
        f.truncate(GIB)
    yield str(path)
    os.remove(path)


def bz2_zeros():
    with open(os.path.join(FIXTURES, "zeros_1gib.bz2"), "rb") as f:
        return f.read()


# The instrumented build runs a few times slower between its abort checks.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

CASES = {
    "Bz2.CompressFile": (varnok2.Bz2, lambda o, big, out: o.CompressFile(big, out)),
    "Bz2.UncompressMemToFile": (
        varnok2.Bz2, lambda o, big, out: o.UncompressMemToFile(memoryview(bz2_zeros()), out)),
    "Bz2.CompressFileToMem": (varnok2.Bz2, lambda o, big, out: o.CompressFileToMem(big)),
    "UnixCompress.CompressFile": (
        varnok2.UnixCompress, lambda o, big, out: o.CompressFile(big, out)),
    "UnixCompress.UncompressMemToFile": (
        varnok2.UnixCompress,
        lambda o, big, out: o.UncompressMemToFile(memoryview(lzw_zeros(GIB)), out)),
    "UnixCompress.UncompressMemory": (
        varnok2.UnixCompress, lambda o, big, out: o.UncompressMemory(memoryview(lzw_zeros(GIB)))),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_abort_from_another_thread_ends_a_large_operation(name, big_input, tmp_path):
    cls, call = CASES[name]
    obj = cls()
    assert obj.AbortCurrent is False
    out = tmp_path / "target.out"
    out.write_bytes(BEFORE)
    aborted_at = []

    def abort():
        aborted_at.append(time.monotonic())
        obj.AbortCurrent = True

    timer = threading.Timer(0.5, abort)
    timer.start()
    try:
        result = call(obj, big_input, str(out))
        ended = time.monotonic()
    finally:
        timer.cancel()
    assert aborted_at, "the operation ended before the abort"
    assert aborted_at[0] <= ended < aborted_at[0] + (3.0 if SANITIZED else 1.0)
    assert not obj.LastMethodSuccess
    if isinstance(result, bool):
        assert result is False
    assert "aborted by application" in obj.LastErrorText
    assert out.read_bytes() == BEFORE
    # No gzip retry follows an aborted .Z decoding.
    assert "Checking to see if this is really GZip data" not in obj.LastErrorText
    # The flag was taken by the aborted call: the next one runs.
    assert obj.AbortCurrent is False
    assert bytes(obj.UncompressMemory(obj.CompressMemory(memoryview(b"abc" * 100)))) == b"abc" * 100


@pytest.mark.parametrize("cls", [varnok2.ZipCrc, varnok2.TrustedRoots])
def test_load_task_caller_of_a_python_task_is_none(cls):
    obj = cls()
    assert obj.LoadTaskCaller(varnok2.Task()) is None
    with pytest.raises(TypeError):
        obj.LoadTaskCaller("not a task")

