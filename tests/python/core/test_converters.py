"""Argument conversion at the Python boundary: property setters, method
arguments and results."""
import os

import pytest

import varnok2

DELETE = object()  # stands for `del obj.attr`


def assign(obj, name, value):
    if value is DELETE:
        delattr(obj, name)
    else:
        setattr(obj, name, value)


# (property, value, expected read-back or (exception, message))
SETTER_CASES = [
    ("VerboseLogging", True, True),
    ("VerboseLogging", 2, True),
    ("VerboseLogging", 0, False),
    ("VerboseLogging", -(2**100), True),
    ("VerboseLogging", None, (TypeError, "boolean type required")),
    ("VerboseLogging", "yes", (TypeError, "boolean type required")),
    ("VerboseLogging", 1.0, (TypeError, "boolean type required")),
    ("VerboseLogging", DELETE, (TypeError, "null object")),
    ("HeartbeatMs", True, 1),
    ("HeartbeatMs", -7, -7),
    ("HeartbeatMs", 2**31 - 1, 2**31 - 1),
    ("HeartbeatMs", -(2**31), -(2**31)),
    ("HeartbeatMs", 2**31, (OverflowError, None)),
    ("HeartbeatMs", 1.5, (TypeError, "integer type required")),
    ("HeartbeatMs", None, (TypeError, "integer type required")),
    ("HeartbeatMs", "5", (TypeError, "integer type required")),
    ("HeartbeatMs", DELETE, (TypeError, "null object")),
    ("UserData", "text", "text"),
    ("UserData", "\u00e9\u4e2d\U0001f600", "\u00e9\u4e2d\U0001f600"),
    ("UserData", "\ufeffabc", "abc"),
    ("UserData", b"text", (TypeError, "string type required")),
    ("UserData", None, (TypeError, "string type required")),
    ("UserData", 5, (TypeError, "string type required")),
    ("UserData", "a\0b", (ValueError, "embedded null character")),
    ("UserData", "\ud800", (UnicodeEncodeError, None)),
    ("UserData", DELETE, (TypeError, "null object")),
]


@pytest.mark.parametrize("name,value,expected", SETTER_CASES)
def test_property_setters(name, value, expected):
    task = varnok2.Task()
    before = getattr(task, name)
    if isinstance(expected, tuple):
        exc, message = expected
        with pytest.raises(exc) as info:
            assign(task, name, value)
        if message:
            assert str(info.value) == message
        assert getattr(task, name) == before  # the property keeps its value
    else:
        assign(task, name, value)
        assert getattr(task, name) == expected


def test_str_subclass_and_int_subclass_accepted():
    class S(str):
        pass

    class I(int):
        pass

    task = varnok2.Task()
    task.UserData = S("sub")
    assert task.UserData == "sub"
    task.HeartbeatMs = I(42)
    assert task.HeartbeatMs == 42


def logged_lines(log):
    return log.LastErrorText.split("\r\n")[1:-2]


# (method, arguments, expected log line or (exception, message))
METHOD_CASES = [
    ("LogInfo", ("x",), "  x"),
    ("LogInfo", (b"x",), (TypeError, "string type required")),
    ("LogInfo", (None,), (TypeError, "string type required")),
    ("LogInfo", ("a\0b",), (ValueError, "embedded null character")),
    ("LogInfo", (), (TypeError, None)),
    ("LogInfo", ("x", "y"), (TypeError, None)),
    ("LogDataHex", ("h", memoryview(b"\x01\xab")), "  h: 01AB"),
    ("LogDataHex", ("h", memoryview(b"abcdef")[::2]), "  h: 616365"),
    ("LogDataHex", ("h", memoryview(bytearray(b"\xff"))), "  h: FF"),
    ("LogDataHex", ("h", b"\x01"), (TypeError, "memoryview type required")),
    ("LogDataHex", ("h", bytearray(b"\x01")), (TypeError, "memoryview type required")),
    ("LogDataHex", ("h", None), (TypeError, "memoryview type required")),
    ("LogDataHex", (b"h", memoryview(b"\x01")), (TypeError, "string type required")),
    ("LogInt", ("n", True), "  n: 1"),
    ("LogInt", ("n", -(2**31)), "  n: -2147483648"),
    ("LogInt", ("n", 2**31), (OverflowError, None)),
    ("LogInt", ("n", 1.5), (TypeError, None)),
    ("LogInt", ("n", None), (TypeError, None)),
    ("LogInt", ("n", "1"), (TypeError, None)),
    ("LogInt64", ("n", 2**63 - 1), "  n: 9223372036854775807"),
    ("LogInt64", ("n", -(2**63)), "  n: -9223372036854775808"),
    ("LogInt64", ("n", 2**63), (OverflowError, None)),
    ("LogDataMax", ("v", "abcdef", 2), "  v: ab..."),
    ("LogDataMax", ("v", "abcdef", 2**31), (OverflowError, None)),
    ("LeaveContext", (1,), (TypeError, None)),
]


@pytest.mark.parametrize("method,args,expected", METHOD_CASES)
def test_method_arguments(method, args, expected):
    log = varnok2.Log()
    log.LogInfo("before")
    text_before = log.LastErrorText
    fn = getattr(log, method)
    if isinstance(expected, tuple):
        exc, message = expected
        with pytest.raises(exc) as info:
            fn(*args)
        if message:
            assert str(info.value) == message
        assert log.LastErrorText == text_before  # the library was not called
    else:
        assert fn(*args) is None
        assert logged_lines(log)[-1] == expected


def test_bad_argument_of_a_recording_method_clears_success_and_skips_the_call():
    task = varnok2.Task()
    task.Cancel()
    text = task.LastErrorText
    task.LastMethodSuccess = True
    with pytest.raises(TypeError):
        task.Wait("5")
    assert task.LastMethodSuccess is False
    assert task.LastErrorText == text
    with pytest.raises(OverflowError):
        task.Wait(2**40)
    assert task.LastErrorText == text


@pytest.mark.parametrize("arg", [None, "task", varnok2.Log(), varnok2.TaskChain()])
def test_object_argument_of_the_wrong_type(arg):
    chain = varnok2.TaskChain()
    chain.LastMethodSuccess = True
    with pytest.raises(TypeError) as info:
        chain.Append(arg)
    assert str(info.value) == "varnok2.Task type required"
    assert chain.LastMethodSuccess is False
    assert chain.Status == "empty"


def test_object_argument_subclass_accepted():
    class MyTask(varnok2.Task):
        pass

    chain = varnok2.TaskChain()
    assert chain.Append(MyTask()) is True


def test_result_kinds_and_last_method_success():
    task = varnok2.Task()
    # bytes result: read-only memoryview, also after failure
    task.LastMethodSuccess = True
    mv = task.GetResultBytes()
    assert isinstance(mv, memoryview) and mv.readonly and mv.tobytes() == b""
    assert task.LastMethodSuccess is False
    # text result: a str, also after failure
    task.LastMethodSuccess = True
    assert task.GetResultString() == ""
    assert task.LastMethodSuccess is False
    # integer and boolean-test results leave it as it was
    task.LastMethodSuccess = True
    assert task.GetResultInt() == 0
    assert task.GetResultBool() is False
    assert task.LastMethodSuccess is True
    # no result: None, untouched
    assert task.ClearProgressLog() is None
    assert task.LastMethodSuccess is True
    # object result: None on failure, with LastMethodSuccess false
    chain = varnok2.TaskChain()
    assert chain.GetTask(5) is None
    assert chain.LastMethodSuccess is False
    chain.Append(task)
    got = chain.GetTask(0)
    assert type(got) is varnok2.Task and got.TaskId == task.TaskId
    assert chain.LastMethodSuccess is True


def test_returned_memoryview_outlives_its_object():
    task = varnok2.Task()
    mv = task.CopyResultBytes()
    del task
    assert mv.tobytes() == b""


@pytest.mark.parametrize("size", [100, (1 << 20) + 17, 3 << 20])
def test_bytes_results_small_and_large(size):
    # A large result hands its block to the view: same bytes, read-only, alive
    # while any view of it is, and the object keeps its own copy.
    data = os.urandom(size)
    bd = varnok2.BinData()
    assert bd.AppendBinary(memoryview(data))
    mv = bd.GetBinary()
    assert bd.NumBytes == size
    del bd
    assert isinstance(mv, memoryview) and mv.readonly and mv.nbytes == size
    assert mv.tobytes() == data and bytes(mv[size - 9:]) == data[size - 9:]
    with pytest.raises(TypeError):
        mv[0] = 0
    second = mv[1:]
    mv.release()
    assert second.tobytes() == data[1:]


def test_binary_argument_past_32_bits_is_refused_not_cut():
    import mmap

    # An anonymous mapping is not touched, so this costs no memory.
    big = mmap.mmap(-1, (1 << 32) + 1)
    try:
        log = varnok2.Log()
        with pytest.raises(OverflowError, match="larger than 4 GiB"):
            log.LogDataHex("h", memoryview(big))
    finally:
        big.close()


@pytest.mark.parametrize("size", [(1 << 20) - 1, 1 << 20, (3 << 20) + 5])
def test_large_bytes_result_reads_like_bytes_and_outlives_its_object(size):
    # From 1 MiB up the view reads the result's own memory instead of a copy.
    data = bytes(range(256)) * (size // 256) + b"x" * (size % 256)
    bd = varnok2.BinData()
    assert bd.AppendBinary(memoryview(data))
    mv, chunk = bd.GetBinary(), bd.GetBinaryChunk(1, size - 2)
    del bd
    assert isinstance(mv, memoryview) and mv.readonly and mv.format == "B" and mv.ndim == 1
    assert mv.nbytes == size and mv == data and mv.tobytes() == data and bytes(mv[-3:]) == data[-3:]
    assert chunk == data[1:-1]
    assert hash(mv) == hash(data)
    with pytest.raises(TypeError):
        mv[0] = 1
    if size >= 1 << 20:
        with pytest.raises(TypeError):  # the holder of the memory is not made from Python
            type(mv.obj)()
    mv.release()
    assert chunk.tobytes() == data[1:-1]
