"""JsonObject and JsonArray against Python's json module: load, emit in both
layouts, paths, views and copies."""
import glob
import json
import os
import random
import threading

import pytest

import varnok2

CORPUS = "/usr/share/json-schema-test-suite"


def emit(view, compact=True, crlf=False):
    view.EmitCompact = compact
    if isinstance(view, varnok2.JsonArray):
        view.EmitCrlf = crlf
    else:
        view.EmitCrLf = crlf
    return view.Emit()


def load(text):
    """A JsonObject for an object text, a JsonArray for an array text."""
    top = text.lstrip()
    view = varnok2.JsonArray() if top.startswith("[") else varnok2.JsonObject()
    assert view.Load(text)
    return view


def indented(obj, ensure_ascii=True):
    # An array without items is written as '[' and ']' on two lines.
    return json.dumps(obj, indent=2, ensure_ascii=ensure_ascii) + "\n"


def has_empty_array(obj):
    if isinstance(obj, list):
        return not obj or any(has_empty_array(x) for x in obj)
    if isinstance(obj, dict):
        return any(has_empty_array(x) for x in obj.values())
    return False


def random_value(rng, depth):
    kinds = ["str", "int", "float", "bool", "null"]
    if depth < 4:
        kinds += ["list", "dict"]
    kind = rng.choice(kinds)
    if kind == "str":
        alphabet = ['a', 'Z', ' ', '"', '\\', '/', '\n', '\t', '\x01', 'é', '€', '😀', '\u2028']
        return "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 20)))
    if kind == "int":
        return rng.randrange(-10**12, 10**12)
    if kind == "float":
        return rng.uniform(-1e6, 1e6) * 10 ** rng.randrange(-30, 30)
    if kind == "bool":
        return rng.random() < 0.5
    if kind == "null":
        return None
    if kind == "list":
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(1, 5))]
    return {"k%d%s" % (i, rng.choice(["", "é", "\"q\"", "😀"])): random_value(rng, depth + 1)
            for i in range(rng.randrange(1, 5))}


def generated_documents():
    rng = random.Random(1234)
    docs = []
    for i in range(300):
        obj = {"id": i, "v": random_value(rng, 0), "nested": random_value(rng, 1)}
        docs.append(obj)
    return docs


@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_generated_documents_round_trip(ensure_ascii):
    for obj in generated_documents():
        compact = json.dumps(obj, separators=(",", ":"), ensure_ascii=ensure_ascii)
        view = load(compact)
        assert emit(view) == compact
        assert json.loads(emit(view)) == obj
        if not has_empty_array(obj):
            assert emit(view, compact=False) == indented(obj, ensure_ascii)
        crlf = emit(view, compact=False, crlf=True)
        assert crlf.replace("\r\n", "\n") == emit(view, compact=False)


@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_large_documents_in_threads_round_trip(ensure_ascii):
    # Above a megabyte, text crosses the module in the steps that run with
    # the interpreter lock released; several threads at once, each its own
    # document.
    docs = generated_documents() * 60
    compact = json.dumps({"docs": docs}, separators=(",", ":"), ensure_ascii=ensure_ascii)
    assert len(compact) > 1_500_000
    results = [None] * 4

    def work(i):
        obj = varnok2.JsonObject()
        assert obj.Load(compact)
        results[i] = obj.Emit()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [compact] * 4


def test_top_level_arrays_through_json_array():
    for obj in ([1, "a", None, True, {"x": [1, 2]}, [[3]]], [{"a": {"b": []}}]):
        compact = json.dumps(obj, separators=(",", ":"))
        arr = load(compact)
        assert emit(arr) == compact
        if not has_empty_array(obj):
            assert emit(arr, compact=False) == indented(obj)


def test_empty_array_layout():
    o = load('{"a":[]}')
    assert emit(o, compact=False) == '{\n  "a": [\n  ]\n}\n'
    assert json.loads(emit(o, compact=False)) == {"a": []}


@pytest.mark.skipif(not os.path.isdir(CORPUS), reason="json-schema-test-suite not installed")
def test_schema_test_suite_corpus():
    files = sorted(glob.glob(os.path.join(CORPUS, "**", "*.json"), recursive=True))
    assert files
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        try:
            expected = json.loads(text)
        except ValueError:
            continue
        if not isinstance(expected, (dict, list)):
            continue
        view = load(text)
        assert json.loads(emit(view)) == expected, path
        assert json.loads(emit(view, compact=False, crlf=True)) == expected, path
        compact = json.dumps(expected, separators=(",", ":"))
        again = load(compact)
        assert emit(again) == compact, path
        if not has_empty_array(expected):
            assert emit(again, compact=False) == indented(expected), path


def test_strings_decode_to_python_values():
    cases = ['"plain"', r'"\ud83d\ude00"', r'"\u00e9\/\\\"\n\t\b\f\r"', '"😀 é €"',
             r'"\u0041\u00DF\u6771"']
    for c in cases:
        o = load('{"s":%s}' % c)
        assert o.StringOf("s") == json.loads(c)
        assert o.StringAt(0) == json.loads(c)


def test_lone_surrogate_reads_as_replacement():
    o = load(r'{"s":"a\ud83db"}')
    assert o.StringOf("s") == "a\ufffdb"


def test_paths_update_and_read():
    o = varnok2.JsonObject()
    assert o.UpdateString("a.b.c", "x")
    assert o.UpdateInt("list[0]", 5)
    assert o.Emit() == '{"a":{"b":{"c":"x"}},"list":[5]}'
    assert not o.UpdateString("a", "y")
    assert "Path did not end at a JSON value (1)" in o.LastErrorText
    assert o.UpdateString("list", "z")  # an array is replaced by the string
    assert o.StringOf("list") == "z"
    assert o.SetStringOf("p.q", "1") and o.StringOf("p.q") == "1"
    assert o.StringOf("a") == "" and "Path did not end at a JSON value (3)" in o.LastErrorText
    assert o.IntOf("missing") == 0 and "JSON member not found." in o.LastErrorText


def test_update_new_containers():
    o = load('{"o":{"k":1},"a":[1,2]}')
    assert o.UpdateNewObject("o") and o.Emit() == '{"o":{"k":1},"a":[1,2]}'
    assert o.UpdateNewArray("a") and o.Emit() == '{"o":{"k":1},"a":[]}'
    assert o.StringOf("a") == "[]"


def test_prefix_delimiter_and_indexes():
    o = load('{"data":{"id":7,"items":[{"name":"a"},{"name":"b"},{"name":"c"}]},"dataid":9}')
    o.PathPrefix = "data."
    assert o.IntOf("id") == 7
    o.PathPrefix = "data"
    assert o.IntOf("id") == 9
    o.PathPrefix = "   "
    assert o.PathPrefix == ""
    o.I = 2
    assert o.StringOf("data.items[i].name") == "c"
    o.DelimiterChar = "/"
    assert o.StringOf("data/items[1]/name") == "b"
    o.DelimiterChar = " "
    assert o.DelimiterChar == "/"
    assert o.SizeOfArray("data/items") == 3
    assert o.SizeOfArray("data/id") == -1
    assert o.SizeOfArray("data") == -1 and "Path did not end at a JSON array." in o.LastErrorText
    assert o.JsonTypeOf("data") == 3 and o.JsonTypeOf("data/id") == 2
    assert o.UpdateString("data/items[*]/name", "d")
    assert o.SizeOfArray("data/items") == 4


def test_find_record():
    o = load('{"r":[1,{"n":"abc","v":1},{"n":"AB","v":2},{"n":"ab","v":3}]}')
    assert o.FindRecord("r", "n", "ab*", 0).IntOf("v") == 1
    assert o.FindRecordString("r", "n", "AB", 1, "v") == "2"
    assert o.FindRecord("r", "n", "zz", 0) is None
    found = o.FindObjectWithMember("v")
    assert found.IntOf("v") == 1


def test_views_share_the_document():
    o = load('{"child":{"x":1},"arr":[1,2]}')
    child = o.ObjectOf("child")
    arr = o.ArrayOf("arr")
    child.AppendInt("y", 2)
    arr.AddStringAt(-1, "s")
    assert o.Emit() == '{"child":{"x":1,"y":2},"arr":[1,2,"s"]}'
    assert o.Delete("child")
    assert child.Emit() == ""
    assert "Internal Error: Failed to lock JSON object." in child.LastErrorText
    del o
    assert arr.Emit() == '[1,2,"s"]'  # the view keeps the document alive


def test_copies_and_clone():
    src = load('{"s":"a\\"b","n":1.50,"t":true,"z":null,"o":{"p":[1,{"q":2}]}}')
    dst = varnok2.JsonObject()
    assert dst.AppendObjectCopy("c", src)
    assert json.loads(dst.Emit()) == {"c": json.loads(src.Emit())}
    clone = src.Clone()
    clone.UpdateInt("n", 2)
    assert src.StringOf("n") == "1.50"
    # A container copied into itself takes what it held at the start.
    assert src.AppendObjectCopy("self", src)
    assert json.loads(src.Emit())["self"]["o"] == {"p": [1, {"q": 2}]}
    arr = load("[1,[2]]")
    assert arr.AppendArrayItems(arr)
    assert arr.Emit() == "[1,[2],1,[2]]"


def test_deep_documents_do_not_overflow():
    depth = 100000
    text = '{"a":' * depth + "1" + "}" * depth
    o = varnok2.JsonObject()
    assert o.Load(text)
    assert o.Emit() == text
    assert o.Clone().Emit() == text
    assert o.FindObjectWithMember("zz") is None
    copy = varnok2.JsonObject()
    assert copy.AppendObjectCopy("x", o)
    del o, copy


def test_firebase_events():
    o = varnok2.JsonObject()
    assert o.FirebaseApplyEvent("put", '{"path":"/","data":{"a":{"b":1,"e":5}}}')
    assert o.FirebaseApplyEvent("patch", '{"path":"/a","data":{"b":2,"c":{"d":3}}}')
    assert json.loads(o.Emit()) == {"a": {"b": 2, "e": 5, "c": {"d": 3}}}
    assert o.FirebaseApplyEvent("put", '{"path":"/x/y","data":{"k":true}}')
    assert o.FirebaseApplyEvent("put", '{"path":"/a","data":null}')
    assert json.loads(o.Emit()) == {"x": {"y": {"k": True}}}
    assert o.FirebaseApplyEvent("keep-alive", "")
    assert o.DelimiterChar == "."
    assert o.FirebasePut("/n", "12.5") and o.JsonTypeOf("n") == 2
    assert o.FirebasePut("/s", '"abc"') and o.StringOf("s") == "abc"
    assert o.FirebasePut("/w", "abc") and o.JsonTypeOf("w") == 1


def test_subs_and_templates():
    o = load('{"a":"{$i.n}","b":"x{$name}y","c":"{$missing}"}')
    h = varnok2.Hashtable()
    h.AddStr("n", "42")
    h.AddStr("name", 'q"r')
    assert o.EmitWithSubs(h, 0) == '{"a":42,"b":"xq\\"ry","c":""}'
    assert o.EmitWithSubs(h, 1) == '{"a":42,"b":"xq\\"ry"}'
    o.EmitCompact = False
    assert o.Predefine("tmpl-test")
    other = varnok2.JsonObject()
    assert other.LoadPredefined("tmpl-test")
    assert other.Emit() == load(o.Emit()).Emit()
    assert not other.LoadPredefined("TMPL-TEST")


def test_threads_share_one_document():
    root = load('{"a":{},"b":{}}')
    views = [root.ObjectAt(0), root.ObjectAt(1)]
    errors = []

    def work(view, tid, n):
        try:
            for i in range(n):
                view.AppendInt("t%d_%d" % (tid, i), i)
                v2 = root.ObjectAt(0)
                del v2
        except Exception as e:  # pragma: no cover
            errors.append(e)

    threads = [threading.Thread(target=work, args=(views[i % 2], i, 2000)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    doc = json.loads(root.Emit())
    assert len(doc["a"]) == 4000 and len(doc["b"]) == 4000


# Text the lenient loader accepts, and what Python's json reads from our Emit:
# what is no JSON number or literal keeps its text as a string.
LENIENT = [
    ('{"a":-}', {"a": "-"}),
    ('{"a":01,"b":.5,"c":NaN,"d":tru,"e":-0.5e+7}',
     {"a": "01", "b": ".5", "c": "NaN", "d": "tru", "e": -0.5e+7}),
    ('{"a":}', {"a": ""}),
    ('{"e":"x\\qy","f":"a\x01b\tc"}', {"e": "x\\qy", "f": "a\x01b\tc"}),
    ('{"bad\\xname":true,"n":null}', {"bad\\xname": True, "n": None}),
    ('{"a":[1,tru,"s"],"o":{"k":False}}', {"a": [1, "tru", "s"], "o": {"k": "False"}}),
]


@pytest.mark.parametrize("text,want", LENIENT)
def test_emit_is_valid_json_for_lenient_input(text, want):
    j = varnok2.JsonObject()
    assert j.Load(text)
    assert json.loads(j.Emit()) == want
    j.EmitCompact = False
    assert json.loads(j.Emit()) == want


@pytest.mark.parametrize("name", ['a"b', "tab\there", "nl\n", "ctl\x01", "back\\slash", "é€😀"])
def test_names_set_through_the_api_are_escaped(name):
    j = varnok2.JsonObject()
    assert j.AppendString(name, "v") and j.AppendInt("plain", 1)
    assert json.loads(j.Emit()) == {name: "v", "plain": 1}
    assert j.NameAt(0) == name and j.Rename("plain", name + "2")
    assert json.loads(j.Emit()) == {name: "v", name + "2": 1}


@pytest.mark.parametrize("text,log", [
    ("no object here", "No JSON object"),
    ('{"a":1} trailing', "Text after the end"),
    ('{"a":{"b":[1,', "ends inside a value"),
])
def test_skipped_or_repaired_text_is_logged_with_its_offset(text, log):
    j = varnok2.JsonObject()
    assert j.Load(text)
    assert log in j.LastErrorText and "offset" in j.LastErrorText
    json.loads(j.Emit())


def test_bytes_that_are_not_utf8_become_replacement_characters():
    raw = b'{"a":"x\xffy","b\xfe":1}'
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(raw))
    j = varnok2.JsonObject()
    assert j.LoadBd(bd)
    assert "U+FFFD" in j.LastErrorText
    want = json.loads(raw.decode("utf-8", "replace"))
    assert json.loads(j.Emit()) == want
    assert j.StringOf("a") == want["a"]


@pytest.mark.parametrize("escaped", ["\\ud83d\\ude00", "a\\u00e9\\u20ac", "\\ud83dx", "q\\\"\\n"])
def test_json_decoding_mode_pairs_surrogates(escaped):
    text = json.loads('"' + escaped + '"')
    # a lone surrogate has no UTF-8 form: it becomes U+FFFD
    want = "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in text).encode()
    bd = varnok2.BinData()
    assert bd.AppendEncoded(escaped, "json")
    assert bytes(bd.GetBinary()) == want


def test_find_object_with_member_deep_and_from_threads():
    depth = 5000
    text = '{"a":' * depth + '{"needle":1}' + "}" * depth
    j = varnok2.JsonObject()
    assert j.Load(text)
    found = j.FindObjectWithMember("needle")
    assert found is not None and json.loads(found.Emit()) == {"needle": 1}
    assert j.FindObjectWithMember("absent") is None
    results = []

    def walk():
        results.append(json.loads(j.FindObjectWithMember("needle").Emit()))

    threads = [threading.Thread(target=walk) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [{"needle": 1}] * 4
