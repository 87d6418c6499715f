"""The Log type and the LastError renderings: text, XML, HTML, the debug file
and SaveLastError."""
import base64
import time
import xml.etree.ElementTree as ET

import pytest

import varnok2


def lines(text):
    assert text.endswith("\r\n")
    return text[:-2].split("\r\n")


def test_text_rendering_of_context_and_data():
    log = varnok2.Log()
    log.Clear("R")
    log.EnterContext("c")
    log.LogData("a b", "x<y")
    log.LeaveContext()
    assert log.LastErrorText == "R:\r\n  c:\r\n    a_b: x<y\r\n  --c\r\n--R\r\n"
    root = ET.fromstring(log.LastErrorXml)
    assert root.tag == "R"
    assert root.find("c/a_b").text == "x<y"
    assert log.LastErrorHtml == (
        "R:<blockquote>\r\nc:<blockquote>\r\na_b: x&lt;y<br>\r\n"
        "</blockquote>\r\n</blockquote>\r\n")


def test_five_line_example():
    log = varnok2.Log()
    log.Clear("MyLog")
    log.EnterContext("step")
    log.LogInfo("started")
    log.LeaveContext()
    assert lines(log.LastErrorText) == ["MyLog:", "  step:", "    started", "  --step", "--MyLog"]


def test_entries_accumulate_without_header():
    log = varnok2.Log()
    log.LogInfo("one")
    log.LogError("two")
    log.LogInt("n", -5)
    log.LogInt64("big", 2**40)
    assert lines(log.LastErrorText) == [
        "VarnokLog:", "  one", "  two", "  n: -5", "  big: 1099511627776", "--VarnokLog"]
    before = log.LastMethodSuccess
    log.LastMethodSuccess = False
    log.LogInfo("three")
    assert log.LastMethodSuccess is False
    log.LastMethodSuccess = before


@pytest.mark.parametrize("name,logged", [
    ("  my key  ", "my_key"),
    ("Content Type", "Content_Type"),
    ("", None),
    ("   ", None),
])
def test_data_names(name, logged):
    log = varnok2.Log()
    log.LogData(name, "v")
    if logged is None:
        assert log.LastErrorText == "VarnokLog:\r\n--VarnokLog\r\n"
    else:
        assert f"  {logged}: v\r\n" in log.LastErrorText


@pytest.mark.parametrize("value,maximum,logged", [
    ("abcdef", 3, "abc..."),
    ("abcdef", 6, "abcdef"),
    ("abcdef", 100, "abcdef"),
    ("abcdef", 0, "..."),
])
def test_log_data_max(value, maximum, logged):
    log = varnok2.Log()
    log.LogDataMax("v", value, maximum)
    assert f"  v: {logged}\r\n" in log.LastErrorText


@pytest.mark.parametrize("data,logged", [
    (b"", "(empty)"),
    (b"\x0a\xff", "0AFF"),
    (bytes(range(16)), "000102030405060708090A0B0C0D0E0F"),
])
def test_log_data_hex(data, logged):
    log = varnok2.Log()
    log.LogDataHex("h", memoryview(data))
    assert f"  h: {logged}\r\n" in log.LastErrorText


def test_leave_context_on_fresh_log_and_nested_empty_contexts():
    log = varnok2.Log()
    log.LeaveContext()
    assert log.LastErrorText == "VarnokLog:\r\n--VarnokLog\r\n"
    log.EnterContext("outer")
    log.EnterContext("inner")
    log.LeaveContext()  # an empty nested context disappears
    log.LeaveContext()  # an empty context under the root stays
    assert lines(log.LastErrorText) == ["VarnokLog:", "  outer:", "  --outer", "--VarnokLog"]


def test_open_contexts_render_open():
    log = varnok2.Log()
    log.EnterContext("a")
    log.LogInfo("x")
    assert lines(log.LastErrorText) == ["VarnokLog:", "  a:", "    x", "  --a", "--VarnokLog"]


def test_xml_cdata_and_html_escaping():
    log = varnok2.Log()
    log.LogError("a<b & \"c\"")
    log.LogData("k", "plain")
    log.LogInfo("<![CDATA[x]]>")
    xml_text = log.LastErrorXml
    assert "<error><![CDATA[a<b & \"c\"]]></error>" in xml_text
    assert "<k>plain</k>" in xml_text
    assert "<info><![CDATA[x]]></info>" in xml_text
    assert ET.fromstring(xml_text).find("error").text == "a<b & \"c\""
    assert "a&lt;b &amp; &quot;c&quot;<br>" in log.LastErrorHtml
    assert "  a<b & \"c\"\r\n" in log.LastErrorText


def test_verbose_contexts_show_elapsed_time():
    log = varnok2.Log()
    log.VerboseLogging = True
    log.EnterContext("slow")
    log.LogInfo("x")
    time.sleep(0.03)
    log.LeaveContext()
    text = log.LastErrorText
    head = text.split("\r\n")[1]
    assert head.startswith("  slow(") and head.endswith("ms):")
    assert int(head[len("  slow("):-len("ms):")]) >= 25
    assert ' ms="' in log.LastErrorXml


def test_context_timed_only_when_verbose_at_both_ends():
    log = varnok2.Log()
    log.EnterContext("a")
    log.LogInfo("x")
    log.VerboseLogging = True
    log.LeaveContext()
    assert "  a:\r\n" in log.LastErrorText


def test_save_last_error(tmp_path):
    log = varnok2.Log()
    log.Clear("R")
    log.LogData("k", "a\tb")
    path = tmp_path / "last.xml"
    assert log.SaveLastError(str(path)) is True
    assert log.LastMethodSuccess is True
    assert path.read_bytes().decode() == log.LastErrorXml
    ET.parse(path)
    assert log.SaveLastError("") is False
    assert log.LastMethodSuccess is False
    assert log.SaveLastError("  \t ") is False
    assert log.SaveLastError(str(tmp_path / "missing" / "x.xml")) is False


def test_debug_log_file(tmp_path):
    path = tmp_path / "debug.txt"
    log = varnok2.Log()
    log.DebugLogFilePath = str(path)
    assert log.DebugLogFilePath == str(path)
    assert not path.exists()  # nothing is written when the path is set
    log.EnterContext("step")
    log.LogInfo("started")
    log.LogData("k", "v")
    log.LeaveContext()
    assert path.read_bytes() == b"step:\r\n    started\r\n    k: v\r\n    (leaveContext)\r\n"
    log.DebugLogFilePath = ""
    log.LogInfo("not mirrored")
    assert b"not mirrored" not in path.read_bytes()


def test_debug_file_of_a_method_with_verbose_logging(tmp_path):
    path = tmp_path / "debug.txt"
    task = varnok2.Task()
    task.DebugLogFilePath = str(path)
    task.VerboseLogging = True
    task.Cancel()
    text = path.read_bytes().decode()
    assert text.startswith("Cancel:\r\n    DllDate: ")
    assert "    VerboseLogging: 1\r\n" in text
    last = text.split("\r\n")[-2]
    assert last.startswith("    (leaveContext") and last.endswith(")")


def test_many_entries_are_capped_per_context():
    log = varnok2.Log()
    for i in range(10050):
        log.LogInfo("x")
    assert log.LastErrorText.count("\r\n") == 10002


def test_deep_nesting_renders_and_clears_without_crash():
    # A program can open contexts without end; rendering and clearing do not
    # recurse, so depth cannot exhaust the stack.
    log = varnok2.Log()
    for _ in range(2000):
        log.EnterContext("c")
    log.LogInfo("deep")
    assert log.LastErrorText.count("--c") == 2000
    assert ET.fromstring(log.LastErrorXml).tag == "VarnokLog"
    for _ in range(150000):
        log.EnterContext("d")
    log.Clear("R")
    assert log.LastErrorText == "R:\r\n--R\r\n"


@pytest.mark.parametrize("data", [b"", b"f", b"\x00\xff\x10 binary", bytes(range(256))])
def test_log_data_base64_matches_the_standard_library(data):
    log = varnok2.Log()
    log.LogDataBase64("b", memoryview(data))
    assert f"  b: {base64.b64encode(data).decode()}\r\n" in log.LastErrorText
