"""StringArray, StringTable and Hashtable on tables of cases, checked against
Python where it has the same operation."""
import base64
import os
import urllib.parse
import xml.etree.ElementTree as ET

import pytest

import varnok2


def strings(sa):
    return [sa.GetString(i) for i in range(sa.Count)]


@pytest.mark.parametrize("text,expected", [
    ("a\r\nb\r\n", ["a", "b"]),
    ("a\n\nb", ["a", "", "b"]),
    ("", []),
    ("\n", []),
    ("x\ry", ["xy"]),
])
def test_string_array_load_from_text(text, expected):
    sa = varnok2.StringArray()
    sa.LoadFromText(text)
    assert strings(sa) == expected


def test_string_array_switches():
    sa = varnok2.StringArray()
    sa.Unique = True
    assert sa.Append("x") and sa.Append("x")
    assert strings(sa) == ["x"]
    sa.Trim = True
    assert sa.Append(" x ") and strings(sa) == ["x"]
    sa.Append("a\nb")
    assert sa.GetString(1) == "a\r\nb"
    sa.Crlf = False
    assert sa.GetString(1) == "a\nb" and sa.Contains("a\nb")
    assert not sa.Contains("a\r\nb")


def test_unique_survives_hash_collisions():
    # Strings equal in both 32-bit hashes are still different strings.
    def h1(s):
        h = 5381
        for b in s.encode():
            b = b - 256 if b > 127 else b
            h = (h * 33 + b) & 0xFFFFFFFF
        return h
    # The second hash covers the first 256 bytes only, and the two-byte
    # blocks "Ab" and "BA" add the same to the first.
    prefix = "x" * 256
    a, b = prefix + "Ab", prefix + "BA"
    assert h1(a) == h1(b)
    sa = varnok2.StringArray()
    sa.Unique = True
    sa.Append(a)
    sa.Append(b)
    assert strings(sa) == [a, b]
    assert sa.Contains(a) and sa.Contains(b) and not sa.Contains(prefix + "Ac")


def test_string_array_text_forms(tmp_path):
    sa = varnok2.StringArray()
    for s in ["a", "b"]:
        sa.Append(s)
    assert sa.SaveToText() == "a\r\nb"
    path = str(tmp_path / "sub" / "out.txt")
    assert sa.SaveToFile(path)
    assert open(path, "rb").read() == b"a\r\nb\r\n"
    sa.Crlf = False
    assert sa.SaveToText() == "a\nb"
    assert sa.SaveToFile2(path, "utf-16")
    assert open(path, "rb").read() == "a\nb".encode("utf-16-le")
    assert sa.SaveToFile2(path, "bom-utf-16")
    assert open(path, "rb").read() == b"\xff\xfe" + "a\nb".encode("utf-16-le")
    back = varnok2.StringArray()
    assert back.LoadFromFile(path) and strings(back) == ["a", "b"]
    empty = varnok2.StringArray()
    assert empty.SaveToFile(path) and open(path, "rb").read() == b""


@pytest.mark.parametrize("data, charset, expected", [
    ("a\nbé\n".encode(), "utf-8", ["a", "bé"]),
    ("a\nbé\n".encode(), "utf-8-verify", ["a", "bé"]),
    (b"a\n\xe9\xff\n", "utf-8-verify", None),
    ("x\r\nyé".encode("cp1252"), "windows-1252", ["x", "yé"]),
    ("x\r\nyé".encode("cp1252"), "windows-1252-verify", ["x", "yé"]),
    (b"\xff\xfe" + "p\nq".encode("utf-16-le"), "utf-16", ["p", "q"]),
])
def test_string_array_load_from_file2(tmp_path, data, charset, expected):
    path = tmp_path / "in.txt"
    path.write_bytes(data)
    sa = varnok2.StringArray()
    ok = sa.LoadFromFile2(str(path), charset)
    if expected is None:
        assert not ok and sa.Count == 0
        assert "Is not valid utf-8." in sa.LastErrorText
    else:
        assert ok and strings(sa) == expected


def test_string_array_load_task_result():
    assert varnok2.StringArray().LoadTaskResult(varnok2.Task()) is None


def test_string_array_serialize():
    sa = varnok2.StringArray()
    for s in ["", "a", "é" * 80]:
        sa.Append(s)
    ser = sa.Serialize()
    assert ser.split(",")[:2] == ["", "YQ=="]
    assert base64.b64decode(ser.split(",")[2]).decode() == "é" * 80
    back = varnok2.StringArray()
    assert back.AppendSerialized(ser)
    assert strings(back) == ["", "a", "é" * 80]


def test_string_array_search_and_edit():
    sa = varnok2.StringArray()
    for s in ["ABCx", "abcy"]:
        sa.Append(s)
    assert sa.FindFirstMatch("abc*", 0) == 1
    sa.RemoveAt(1)
    assert sa.FindFirstMatch("abc*", 0) == 0
    sa.Clear()
    for s in ["a", "b", "b"]:
        sa.Append(s)
    assert sa.Find("b", 2) == 2 and sa.Find("b", 9) == -1
    sa.InsertAt(-1, "z")
    sa.InsertAt(99, "z")
    sa.ReplaceAt(99, "y")
    assert strings(sa) == ["a", "b", "b", "z", "z", "y"]
    sa.Remove("z")
    assert strings(sa) == ["a", "b", "b", "y"]
    assert sa.Pop() == "y"
    empty = varnok2.StringArray()
    assert empty.Pop() == "" and not empty.LastMethodSuccess
    sa.Clear()
    sa.SplitAndAppend("a,,b,", ",")
    sa.SplitAndAppend("c--d", "--")
    assert strings(sa) == ["a", "b", "c", "d"]
    sa.Clear()
    for s in ["b", "B", "a"]:
        sa.Append(s)
    sa.Sort(1)
    assert strings(sa) == ["B", "a", "b"]
    sa.Sort(0)
    assert strings(sa) == ["b", "a", "B"]
    sa.Clear()
    sa.Append("aé")
    sa.Append("😀")
    assert sa.GetStringLen(0) == 2 and sa.GetStringLen(1) == 2


def test_string_array_union_and_subtract():
    a, b = varnok2.StringArray(), varnok2.StringArray()
    for s in ["x", "y", "x"]:
        a.Append(s)
    for s in ["x", "X", "z"]:
        b.Append(s)
    a.Union(b)
    assert strings(a) == ["x", "y", "x", "x", "X", "z"]
    a.Subtract(b)
    assert strings(a) == ["y"]
    u = varnok2.StringArray()
    u.Unique = True
    u.Append("x")
    u.Union(b)
    assert strings(u) == ["x", "X", "z"]


def test_string_table():
    st = varnok2.StringTable()
    assert st.SplitAndAppend("a,b,,c", ",", 0, 0)
    assert [st.StringAt(i) for i in range(st.Count)] == ["a", "b", "", "c"]
    st.Clear()
    st.SplitAndAppend('a,"b,c",d', ",", 1, 0)
    assert [st.StringAt(i) for i in range(st.Count)] == ["a", '"b,c"', "d"]
    st.Clear()
    st.SplitAndAppend("a\\,b", ",", 0, 1)
    assert st.Count == 1
    sb = varnok2.StringBuilder()
    sb.Append("one\n\ntwo\r\n")
    st.Clear()
    assert st.AppendFromSb(sb)
    assert [st.StringAt(i) for i in range(st.Count)] == ["one", "", "two"]
    st.Append("42abc")
    st.Append("abc")
    assert st.IntAt(3) == 42 and st.IntAt(4) == 0 and st.IntAt(st.Count) == -1
    assert st.FindSubstring(0, "AB", 0) == 3 and st.FindSubstring(0, "AB", 1) == -1
    assert st.StringAt(-1) == "" and not st.LastMethodSuccess


def test_string_table_files(tmp_path):
    path = str(tmp_path / "lines.txt")
    with open(path, "wb") as f:
        f.write(b"abcdefghij\nx")
    st = varnok2.StringTable()
    assert st.AppendFromFile(5, "utf-8", path)
    assert [st.StringAt(i) for i in range(st.Count)] == ["abcd", "efgh", "ij", "x"]
    assert not st.AppendFromFile(1, "utf-8", path)
    assert st.SaveToFile("utf-8", 0, path)
    assert open(path, "rb").read() == b"abcd\r\nefgh\r\nij\r\nx\r\n"


QUERIES = ["a=1&b=x+y%21&a=2", "flag&c=", "?q=1", "k=%E2%82%AC&z=a%26b", "", "x=1&&y=2",
           "e=a=b"]


@pytest.mark.parametrize("query", QUERIES)
def test_hashtable_query_params_match_parse_qsl(query):
    h = varnok2.Hashtable()
    assert h.AddQueryParams(query)
    expected = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
    for key, value in expected.items():
        assert h.Contains(key), key
        assert h.LookupStr(key) == value
    keys = varnok2.StringTable()
    if expected:
        assert h.GetKeys(keys)
        got = {keys.StringAt(i) for i in range(keys.Count)}
        assert set(expected) <= got


def test_hashtable_values_and_capacity():
    h = varnok2.Hashtable()
    assert not h.Contains("n") and h.LookupStr("n") == ""
    h.AddInt("n", 42)
    assert h.LookupStr("n") == "42"
    h.AddStr("n", "x")
    assert h.LookupInt("n") == 0
    h.AddStr("7", "v")
    assert h.ContainsIntKey(7)
    assert h.Remove("7") and not h.Remove("7")
    assert h.ClearWithNewCapacity(50) and not h.Contains("n")


def test_hashtable_xml_form_round_trips_utf8():
    h = varnok2.Hashtable()
    entries = {"plain": "text", "é€😀": "ünïcödé <&> \"'", "empty": ""}
    for k, v in entries.items():
        h.AddStr(k, v)
    sb = varnok2.StringBuilder()
    assert h.ToXmlSb(sb)
    xml = sb.GetAsString()
    root = ET.fromstring(xml.encode("utf-8"))
    assert root.tag == "hashtable"
    parsed = {e.find("k").text or "": e.find("v").text or "" for e in root}
    assert parsed == entries
    back = varnok2.Hashtable()
    assert back.AddFromXmlSb(sb)
    for k, v in entries.items():
        assert back.LookupStr(k) == v
    fresh = varnok2.StringBuilder()
    assert varnok2.Hashtable().ToXmlSb(fresh)
    assert ET.fromstring(fresh.GetAsString().encode()).tag == "hashtable"


def test_large_loads_are_linear():
    """Twice the input takes about twice the time (a quadratic load takes four)."""
    import time
    import urllib.parse

    def load_time(n):
        text = "\n".join(f"l{i}" for i in range(n))
        query = "&".join(f"k{i}=v{i}" for i in range(n))
        best = []
        for _ in range(3):
            t = time.perf_counter()
            a = varnok2.StringArray()
            a.LoadFromText(text)
            h = varnok2.Hashtable()
            h.AddQueryParams(query)
            best.append(time.perf_counter() - t)
        assert a.Count == n and h.LookupStr(f"k{n - 1}") == f"v{n - 1}"
        assert dict(urllib.parse.parse_qsl(query))["k0"] == h.LookupStr("k0")
        return min(best)

    # 4x the input: 4x the time when linear, 16x when quadratic. A busy machine can slow one
    # measurement, so a few attempts are allowed; a quadratic load fails every one.
    ratios = []
    for _ in range(4):
        small, large = load_time(40000), load_time(160000)
        ratios.append(large / small)
        if ratios[-1] < 8:
            break
    assert min(ratios) < 8, ratios
