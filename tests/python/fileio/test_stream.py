"""Stream: pumps, linked streams between threads, text reads to a line end or
a delimiter, file sources and sinks, and the failure reasons."""
import hashlib
import os
import subprocess
import threading
import time

import pytest
import varnok2


def mv(b):
    return memoryview(b)


def linked_pair():
    a, b = varnok2.Stream(), varnok2.Stream()
    assert b.SetSourceStream(a)
    return a, b


def drain(stream, sink):
    """Reads a stream to its end into sink (a hash or a list)."""
    while True:
        chunk = stream.ReadBytes()
        ok = stream.LastMethodSuccess
        if chunk:
            sink.update(bytes(chunk))
        if not ok or (not chunk and stream.EndOfStream):
            return ok


def test_run_stream_copies_a_64_mib_file(tmp_path):
    src, dst = tmp_path / "src.bin", tmp_path / "dst.bin"
    with open(src, "wb") as f:
        for _ in range(64):
            f.write(os.urandom(1 << 20))
    s = varnok2.Stream()
    s.SourceFile = str(src)
    s.SinkFile = str(dst)
    assert s.Length == 64 << 20
    assert s.RunStream(), s.LastErrorText
    assert subprocess.run(["cmp", str(src), str(dst)]).returncode == 0
    assert s.NumSent == 64 << 20
    # The end flag stays set: a second run copies nothing and succeeds.
    assert s.RunStream()
    assert os.path.getsize(dst) == 64 << 20


def test_producer_thread_chunks_reach_the_consumer_unchanged():
    a, b = linked_pair()
    chunks = [os.urandom(1) for _ in range(5000)]
    chunks += [os.urandom(70000) for _ in range(30)]
    chunks += [os.urandom(5 << 20) for _ in range(3)]
    chunks += [os.urandom(1) for _ in range(100)]
    expected = hashlib.sha256(b"".join(chunks)).hexdigest()

    def produce():
        for c in chunks:
            assert a.WriteBytes(mv(c))
        assert a.WriteClose()

    t = threading.Thread(target=produce)
    t.start()
    got = hashlib.sha256()
    assert drain(b, got)
    t.join()
    assert got.hexdigest() == expected
    assert b.EndOfStream


def pump_between_two_threads(data, start_s):
    """The digest of what a reader takes from a stream that another thread pumps."""
    s = varnok2.Stream()
    result = {}
    calling = threading.Event()

    def run():
        calling.set()
        result["ok"] = s.RunStream()

    pump = threading.Thread(target=run)
    pump.start()
    # Writes made before the pump runs go to the sink and reads take the source,
    # so give the pump its start: wait for the thread to be about to call, then
    # for the call itself to set the running state.
    assert calling.wait(30)
    time.sleep(start_s)
    for i in range(0, len(data), 100000):
        assert s.WriteBytes(mv(data[i:i + 100000])), s.LastErrorText
    s.WriteClose()
    got = hashlib.sha256()
    assert drain(s, got)
    pump.join()
    assert result["ok"]
    return got.digest()


def test_a_pump_between_two_threads():
    data = os.urandom(3 << 20)
    # A pump that had not started when the writes began leaves the reader nothing (the
    # running state is not visible from outside): only then is it given longer.
    for start_s in (1.0, 3.0, 8.0):
        got = pump_between_two_threads(data, start_s)
        if got != hashlib.sha256().digest():
            break
    assert got == hashlib.sha256(data).digest()


def test_read_to_crlf_as_lines_arrive():
    s = varnok2.Stream()
    assert s.SetSourceBytes(mv(b"ab\r\ncd"))
    assert s.ReadToCRLF() == "ab\r\n" and s.LastMethodSuccess
    assert s.ReadToCRLF() == "cd" and s.LastMethodSuccess
    assert s.ReadToCRLF() == "" and not s.LastMethodSuccess
    assert s.EndOfStream


def test_line_end_split_across_writes_and_delimiters():
    a, b = linked_pair()
    b.ReadTimeoutMs = 5000
    for piece in [b"first line\r", b"\nsecond", b" line\r\n", b"x||y||", b"tail"]:
        assert a.WriteBytes(mv(piece))
    a.WriteClose()
    assert b.ReadToCRLF() == "first line\r\n"
    assert b.ReadToCRLF() == "second line\r\n"
    assert b.ReadUntilMatch("||") == "x||"
    assert b.ReadUntilMatch("||") == "y||"
    assert b.ReadUntilMatch("||") == "tail" and b.LastMethodSuccess
    assert b.ReadUntilMatch("||") == "" and not b.LastMethodSuccess


def test_read_until_match_in_a_charset():
    s = varnok2.Stream()
    s.StringCharset = "utf-16le"
    assert s.SetSourceBytes(mv("héllo·wörld·".encode("utf-16-le")))
    assert s.ReadUntilMatch("·") == "héllo·"
    assert s.ReadUntilMatch("·") == "wörld·"
    assert s.ReadUntilMatch("") == ""
    assert "Match string is zero length." in s.LastErrorText


# Bytes that are not UTF-8 never reach a str: the call fails with its reason,
# and the text holds U+FFFD where Python's "replace" puts it.
@pytest.mark.parametrize("data", [b"ab\xff||rest", b"\xc3||", b"ok\xed\xa0\x80||", b"\xe2\x82||"])
@pytest.mark.parametrize("method", ["ReadUntilMatch", "ReadString"])
def test_text_reads_of_bytes_that_are_not_utf8(data, method):
    s = varnok2.Stream()
    assert s.SetSourceBytes(mv(data))
    got = s.ReadUntilMatch("||") if method == "ReadUntilMatch" else s.ReadString()
    want = data[:data.index(b"||") + 2] if method == "ReadUntilMatch" else data
    assert got == want.decode("utf-8", "replace")
    assert not s.LastMethodSuccess and "not valid UTF-8" in s.LastErrorText


@pytest.mark.parametrize("method", ["ReadToCRLF", "ReadUntilMatch"])
def test_lines_longer_than_a_megabyte_arrive_whole(method):
    a, b = linked_pair()
    b.ReadTimeoutMs = 10000
    long_line = os.urandom(3 << 20).hex()[: 3 << 20].encode() + b"\r\n"
    last = b"z" * (2 << 20)  # no line end: ends with the stream

    def produce():
        for i in range(0, len(long_line), 65536):
            a.WriteBytes(mv(long_line[i:i + 65536]))
        for i in range(0, len(last), 65536):
            a.WriteBytes(mv(last[i:i + 65536]))
        a.WriteClose()

    t = threading.Thread(target=produce)
    t.start()
    read = (lambda: b.ReadToCRLF()) if method == "ReadToCRLF" else (lambda: b.ReadUntilMatch("\r\n"))
    first = read()
    second = read()
    t.join()
    assert first.encode() == long_line
    assert second.encode() == last
    assert b.LastMethodSuccess


def test_large_source_bytes_load_at_once():
    data = os.urandom(9 << 20)
    s = varnok2.Stream()
    t0 = time.monotonic()
    assert s.SetSourceBytes(mv(data))
    assert time.monotonic() - t0 < 1.5, "no flow-control pause without a reader"
    got = hashlib.sha256()
    assert drain(s, got)
    assert got.digest() == hashlib.sha256(data).digest()


def test_read_n_bytes_and_short_end():
    s = varnok2.Stream()
    assert s.SetSourceBytes(mv(b"0123456789abcdef"))
    assert bytes(s.ReadNBytes(10)) == b"0123456789"
    assert s.ReadNBytesENC(3, "hex") == "616263"
    t = varnok2.Stream()
    assert t.SetSourceBytes(mv(b"wxyz"))
    assert bytes(t.ReadNBytes(10)) == b"wxyz"
    assert not t.LastMethodSuccess


@pytest.mark.parametrize("bom,expected", [(True, b"\xef\xbb\xbfabc"), (False, b"abc")])
def test_set_source_string_with_and_without_bom(bom, expected):
    s = varnok2.Stream()
    s.StringBom = bom
    assert s.SetSourceString("abc", "utf-8")
    assert bytes(s.ReadBytes()) == expected
    s.ReadBytes()
    assert s.EndOfStream


def test_write_forms_reach_a_sink_file(tmp_path):
    path = tmp_path / "sink.bin"
    s = varnok2.Stream()
    s.SinkFile = str(path)
    assert s.WriteByte(300)
    assert s.WriteBytesENC("68656c6c6f", "hex")
    s.StringCharset = "windows-1252"
    assert s.WriteString("é€")
    sb = varnok2.StringBuilder()
    sb.Append("!")
    assert s.WriteSb(sb)
    bd = varnok2.BinData()
    bd.AppendBinary(mv(b"\x00\x01"))
    assert s.WriteBd(bd)
    assert s.WriteClose() and s.IsWriteClosed
    assert path.read_bytes() == b"\x2chello" + "é€".encode("cp1252") + b"!\x00\x01"
    assert not s.WriteBytes(mv(b"more"))
    assert s.WriteFailReason == 3
    assert "Stream already closed." in s.LastErrorText


def test_sink_file_append(tmp_path):
    path = tmp_path / "log.txt"
    path.write_bytes(b"old;")
    s = varnok2.Stream()
    s.SinkFile = str(path)
    s.SinkFileAppend = True
    assert s.WriteString("new")
    s.WriteClose()
    assert path.read_bytes() == b"old;new"


def test_source_file_parts(tmp_path):
    path = tmp_path / "parts.bin"
    data = os.urandom(2500)
    path.write_bytes(data)
    s = varnok2.Stream()
    s.SourceFile = str(path)
    s.SourceFilePartSize = 1000
    s.SourceFilePart = 2
    s.SourceFilePart = -1  # ignored
    assert s.SourceFilePart == 2
    assert s.Length == 500
    assert bytes(s.ReadBytes()) == data[2000:]
    assert s.ReadBytes() == b"" and s.EndOfStream
    t = varnok2.Stream()
    t.SourceFile = str(path)
    t.SourceFilePartSize = 1000
    t.SourceFilePart = 3
    assert t.ReadBytes() == b""
    assert t.EndOfStream


def test_empty_source_file_ends_at_once(tmp_path):
    path = tmp_path / "empty"
    path.write_bytes(b"")
    s = varnok2.Stream()
    s.SourceFile = str(path)
    s.ReadBytes()
    assert s.ReadFailReason == 3
    assert s.EndOfStream


def test_length_declared_and_of_large_files(tmp_path):
    s = varnok2.Stream()
    assert s.Length == -1
    s.Length = 1234
    assert s.Length == 1234 and s.Length32 == 1234
    s.Length = -5
    assert s.Length == -1
    big = tmp_path / "sparse"
    with open(big, "wb") as f:
        f.truncate(3 * 10**9)
    s.SourceFile = str(big)
    assert s.Length == 3 * 10**9
    assert s.Length32 == 0


def test_read_without_a_source_times_out():
    s = varnok2.Stream()
    s.ReadTimeoutMs = 10
    t0 = time.monotonic()
    s.ReadBytes()
    assert 0.2 <= time.monotonic() - t0 < 5
    assert s.ReadFailReason == 5
    assert "No stream source." in s.LastErrorText


def test_linked_read_times_out_and_stays_usable():
    a, b = linked_pair()
    b.ReadTimeoutMs = 100
    assert b.ReadBytes() == b"" and not b.LastMethodSuccess
    assert b.ReadFailReason == 1
    a.WriteString("later")
    assert b.DataAvailable
    assert b.ReadString() == "later"


def test_a_second_waiting_reader_is_refused():
    a, b = linked_pair()
    b.ReadTimeoutMs = 3000
    first = threading.Thread(target=b.ReadBytes)
    first.start()
    time.sleep(0.2)
    assert b.ReadBytes() == b""
    assert "Another thread is waiting on the same stream data." in b.LastErrorText
    a.WriteBytes(mv(b"x"))
    first.join()


def test_run_stream_refuses_a_second_pump_and_reset_restarts(tmp_path):
    s = varnok2.Stream()
    s.ReadTimeoutMs = 100
    pump = threading.Thread(target=s.RunStream)
    pump.start()
    time.sleep(0.2)
    assert not s.RunStream()
    assert "Stream is already running." in s.LastErrorText
    s.WriteClose()
    pump.join()
    s.Reset()
    assert s.NumReceived == 0 and not s.IsWriteClosed and not s.EndOfStream
    src = tmp_path / "in.txt"
    src.write_bytes(b"again")
    s.SourceFile = str(src)
    assert bytes(s.ReadBytes()) == b"again"


def test_read_forms():
    s = varnok2.Stream()
    assert s.SetSourceBytes(mv(b"\x00\x01\x02"))
    assert s.ReadBytesENC("base64") == "AAEC"
    s = varnok2.Stream()
    s.SetSourceString("text here", "utf-8")
    sb = varnok2.StringBuilder()
    assert s.ReadSb(sb)
    assert sb.GetAsString() == "text here"
    s = varnok2.Stream()
    s.SetSourceBytes(mv(b"bin"))
    bd = varnok2.BinData()
    assert s.ReadBd(bd)
    assert bytes(bd.GetBinary()) == b"bin"
    assert s.CanRead and s.CanWrite
    assert s.DefaultChunkSize == 65536 and s.WriteTimeoutMs == 30000


def test_set_sink_stream_feeds_the_other_stream(tmp_path):
    src = tmp_path / "src.bin"
    data = os.urandom(300_000)
    src.write_bytes(data)
    a, b = varnok2.Stream(), varnok2.Stream()
    assert a.SetSinkStream(b)
    a.SourceFile = str(src)
    result = {}
    pump = threading.Thread(target=lambda: result.setdefault("ok", a.RunStream()))
    pump.start()
    got = hashlib.sha256()
    assert drain(b, got)
    pump.join()
    assert result["ok"] and b.EndOfStream
    assert got.digest() == hashlib.sha256(data).digest()
    assert a.NumSent == len(data)


def test_load_task_caller_without_a_caller():
    s = varnok2.Stream()
    assert s.LoadTaskCaller(varnok2.Task()) is None
    assert not s.LastMethodSuccess
