"""One document through several objects on several threads: a Zip beside the ZipEntry objects
it handed out, a JsonObject beside the views ObjectOf returns, an Xml beside handles on its
children. One thread changes the tree (deletes, appends, removes) while others work through the
other objects, for ROUNDS rounds of SECONDS each. No crash, no ThreadSanitizer report (the run
under tools/tsan.sh), and every result is either the document's or a clean failure: an inflated
entry holds the bytes Python's zipfile wrote under its name, every emitted text is valid JSON
(Python's json) of the shape the threads wrote, every handle's XML parses (Python's
xml.etree) as the element it stands on."""
import hashlib
import io
import json
import os
import threading
import time
import xml.etree.ElementTree as ET
import zipfile

import pytest

import varnok2

ROUNDS = 3
# Seconds a round; the same under ThreadSanitizer, where the threads get through fewer calls.
SECONDS = float(os.environ.get("VARNOK_DOC_SECONDS", "1.5"))


def for_a_while(*bodies, seconds=SECONDS):
    """Runs each body again and again on a thread of its own until `seconds` have passed (or
    one of them failed); returns how many times each ran. The threads are daemons, so that a
    deadlock fails the test instead of holding the interpreter at exit."""
    stop = threading.Event()
    counts = [0] * len(bodies)
    errors = []

    def loop(i, body):
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline and not stop.is_set():
                body()
                counts[i] += 1
        except BaseException as e:  # noqa: BLE001 - handed to the test thread
            errors.append(e)
        finally:
            stop.set()

    threads = [threading.Thread(target=loop, args=(i, b), daemon=True)
               for i, b in enumerate(bodies)]
    for t in threads:
        t.start()
    bound = time.monotonic() + seconds + 60
    for t in threads:
        t.join(max(0, bound - time.monotonic()))
    assert not any(t.is_alive() for t in threads), "a thread is stuck: the calls deadlocked"
    assert not errors, errors
    return counts


def payload(name):
    """The bytes stored under an entry name: a few kilobytes that differ for every name."""
    return hashlib.sha256(name.encode()).hexdigest().encode() * (40 + len(name))


def archive(names):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for n in names:
            z.writestr(n, payload(n))
    return buf.getvalue()


def test_zip_deletes_and_appends_beside_inflates_of_entries_taken_by_index():
    original = archive(["e%02d.txt" % i for i in range(24)])
    for _ in range(ROUNDS):
        z = varnok2.Zip()
        assert z.OpenFromMemory(memoryview(original))
        added = [0]
        inflated = [0]

        def editor():
            first = z.GetEntryByIndex(0)
            if first is not None:
                z.DeleteEntry(first)
            name = "n%05d.txt" % added[0]
            added[0] += 1
            assert z.AppendData(name, memoryview(payload(name))) is not None
            if z.NumEntries > 40:
                # A reopened archive leaves every entry object handed out before without
                # its entry.
                assert z.OpenFromMemory(memoryview(original))

        def reader():
            entries = [z.GetEntryByIndex(i) for i in range(0, 30, 3)]
            for e in entries:
                if e is None:
                    continue
                name = e.FileName
                size = e.UncompressedLength
                data = e.Inflate()
                if e.LastMethodSuccess:
                    # The entry is found by its id on every call: a success is its own bytes.
                    assert name and bytes(data) == payload(name), name
                    assert size in (0, len(payload(name)))
                    inflated[0] += 1
                else:
                    assert len(data) == 0

        for_a_while(editor, reader)
        assert inflated[0] > 0


def test_json_deletes_and_appends_beside_edits_and_emits_through_object_of():
    for _ in range(ROUNDS):
        doc = varnok2.JsonObject()
        for i in range(20):
            assert doc.UpdateString("m%d.a" % i, "v%d" % i)
        added = [0]
        edited = [0]

        def editor():
            doc.DeleteAt(0)
            k = added[0]
            added[0] += 1
            assert doc.UpdateString("n%d.a" % k, "w%d" % k)
            if doc.Size < 8:
                for i in range(12):
                    doc.UpdateString("r%d_%d.a" % (k, i), "x")
            whole = json.loads(doc.Emit())
            assert all(set(v) <= {"a", "c"} for v in whole.values()), whole

        def user():
            for i in range(0, 12, 2):
                name = doc.NameAt(i)
                sub = doc.ObjectOf(name) if name else None
                if sub is None:
                    continue
                value = "q" * (i * 5)  # inline and heap texts
                updated = sub.UpdateString("c", value)
                text = sub.Emit()
                if sub.LastMethodSuccess:
                    member = json.loads(text)
                    assert set(member) <= {"a", "c"}, member
                    if updated:  # this thread alone writes "c"
                        assert member.get("c") == value, member
                    edited[0] += 1
                else:
                    # The member was deleted: the view answers with a failure, nothing else.
                    assert not text
                sub.Size

        for_a_while(editor, user)
        assert edited[0] > 0


def test_emit_beside_edits_through_sub_objects_is_always_valid_json():
    values = ["", "s", "x" * 15, "y" * 16, "long " * 30, "\u00e9\u20ac\"\\"]
    for _ in range(ROUNDS):
        doc = varnok2.JsonObject()
        for i in range(20):
            assert doc.UpdateString("m%d.a" % i, "v%d" % i)
        subs = [doc.ObjectOf("m%d" % i) for i in range(20)]
        emitted = [0]

        def edit(offset):
            def body():
                for j, sub in enumerate(subs):
                    assert sub.UpdateString("t", values[(j + offset) % len(values)])
                    assert sub.UpdateInt("n", j + offset)
            return body

        def emitter():
            whole = json.loads(doc.Emit())  # raises on any text that is not JSON
            assert sorted(whole) == sorted("m%d" % i for i in range(20)), whole
            for i in range(20):
                member = whole["m%d" % i]
                assert member["a"] == "v%d" % i, member
                assert member.get("t", "") in values, member
            emitted[0] += 1

        for_a_while(edit(0), edit(3), emitter)
        assert emitted[0] > 0


def test_xml_removes_and_adds_children_beside_handles_on_them():
    for _ in range(ROUNDS):
        x = varnok2.Xml()
        x.Tag = "root"
        for i in range(20):
            x.NewChild("c", "v%d" % i)
        added = [0]
        used = [0]

        def editor():
            x.RemoveChildByIndex(0)
            x.NewChild("c", "n%d" % added[0])
            added[0] += 1
            if x.NumChildren < 10:
                for i in range(10):
                    x.NewChild("c", "r%d" % i)
            if added[0] % 64 == 0:
                text = x.GetXml()
                root = ET.fromstring(text)
                assert root.tag == "root" and all(c.tag == "c" for c in root), text[:200]

        def user():
            handles = [x.GetChild(i) for i in range(0, 16, 2)]
            for h in handles:
                if h is None:
                    continue
                # A handle on a removed child stands in that child's own tree from then on.
                h.Content = "z%d" % used[0]
                h.NewChild("g", "k")
                text = h.GetXml()
                assert h.NumChildren >= 0
                h.RemoveChildByIndex(0)
                if used[0] % 16 == 0:
                    element = ET.fromstring(text)
                    assert element.tag == "c" and all(g.tag == "g" for g in element), text
                    parent = h.GetParent()
                    assert parent is None or parent.Tag == "root"
                used[0] += 1

        for_a_while(editor, user)
        assert used[0] > 0


def test_crossed_calls_over_two_objects_of_one_document_and_of_two_end():
    """a.AppendArrayItems(b) beside b.AppendArrayItems(a), a.SwapNode(b) beside b.SwapNode(a),
    a.Copy(b) beside b.Copy(a): each call takes both objects' locks and both documents' without
    holding one while it waits for another, so the crossed calls end, within one document and
    between two."""
    def json_pair(shared):
        first = varnok2.JsonObject()
        second = first if shared else varnok2.JsonObject()
        assert first.UpdateNewArray("a") and second.UpdateNewArray("b")
        a, b = first.ArrayOf("a"), second.ArrayOf("b")
        for i in range(4):
            assert a.AddStringAt(-1, "a%d" % i) and b.AddStringAt(-1, "b%d" % i)
        return a, b

    def xml_pair(shared):
        first = varnok2.Xml()
        second = first if shared else varnok2.Xml()
        return first.NewChild("p", "1"), second.NewChild("q", "2")

    for shared in (True, False):
        ja, jb = json_pair(shared)
        xa, xb = xml_pair(shared)

        def crossing(this_array, other_array, this_xml, other_xml):
            def body():
                assert this_array.AppendArrayItems(other_array)
                while this_array.Size > 4:
                    this_array.DeleteAt(this_array.Size - 1)
                assert all(isinstance(v, str) for v in json.loads(this_array.Emit()))
                assert this_xml.SwapNode(other_xml)
                this_xml.Copy(other_xml)
                assert this_xml.Tag in ("p", "q") and this_xml.Content in ("1", "2")
            return body

        counts = for_a_while(crossing(ja, jb, xa, xb), crossing(jb, ja, xb, xa), seconds=3)
        assert min(counts) > 0


def test_crossed_mime_appends_end():
    """a.AppendPart(b) beside b.AppendPart(a): the call holds both objects' locks at once,
    never its own while it waits for the other's."""
    def message(text):
        m = varnok2.Mime()
        assert m.NewMultipartMixed()
        leaf = varnok2.Mime()
        assert leaf.SetBodyFromPlainText(text)
        assert m.AppendPart(leaf)
        return m

    a, b = message("first"), message("second")

    def crossing(this, other):
        def body():
            assert this.AppendPart(other), this.LastErrorText
            assert this.NumParts == 2
            assert this.RemovePart(1)
            assert this.NumParts == 1
        return body

    counts = for_a_while(crossing(a, b), crossing(b, a), seconds=3)
    assert min(counts) > 0
    assert b"first" in bytes(a.GetMimeBytes()) and b"second" in bytes(b.GetMimeBytes())


def test_property_waits_for_a_call_on_its_document_without_the_interpreter_lock():
    """A ZipEntry's property read while its Zip writes the archive on another thread waits for
    the archive's lock with the interpreter lock released: a 10 ms ticker thread never stalls,
    and the value read is the entry's."""
    data = os.urandom(16 << 20)  # a few hundred milliseconds to deflate
    z = varnok2.Zip()
    assert z.NewZip("big.zip")
    entry = z.AppendData("big.bin", memoryview(data))
    ticks = []
    stop = threading.Event()
    out = {}

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    def write():
        t0 = time.monotonic()
        out["zip"] = bytes(z.WriteToMemory())
        out["took"] = time.monotonic() - t0

    tick_thread = threading.Thread(target=ticker, daemon=True)
    writer = threading.Thread(target=write, daemon=True)
    tick_thread.start()
    writer.start()
    time.sleep(0.05)
    writing = writer.is_alive()
    size = entry.UncompressedLength
    writer.join(120)
    stop.set()
    tick_thread.join(10)
    assert writing and size == len(data)
    gaps = [b - a for a, b in zip(ticks, ticks[1:])]
    # A read waiting with the interpreter lock held stalls the ticker for the whole write; half
    # of it is a busy machine's slack.
    assert max(gaps) < max(0.2, out["took"] / 2), (max(gaps), out["took"])
    with zipfile.ZipFile(io.BytesIO(out["zip"])) as zf:
        assert zf.read("big.bin") == data


def removed_mime_part():
    m = varnok2.Mime()
    assert m.NewMultipartMixed()
    leaf = varnok2.Mime()
    assert leaf.SetBodyFromPlainText("one")
    assert m.AppendPart(leaf)
    return m, m.GetPart(0), lambda: m.RemovePart(0)


def removed_xml_element():
    x = varnok2.Xml()
    assert x.LoadXml("<r><a>1</a><b>2</b></r>")
    return x, x.GetChild(0), lambda: x.RemoveChildByIndex(0)


def removed_json_object():
    j = varnok2.JsonObject()
    assert j.Load('{"o":{"k":1},"p":2}')
    return j, j.ObjectOf("o"), lambda: j.Delete("o")


def removed_json_array():
    j = varnok2.JsonObject()
    assert j.Load('{"a":[1,2],"p":2}')
    return j, j.ArrayOf("a"), lambda: j.Delete("a")


def removed_zip_entry():
    z = varnok2.Zip()
    assert z.NewZip("views.zip")
    assert z.AppendString2("a.txt", "hello", "utf-8") is not None
    assert z.AppendString2("b.txt", "other", "utf-8") is not None
    e = z.GetEntryByName("a.txt")
    return z, e, lambda: z.DeleteEntry(e)


def shown(doc):
    if isinstance(doc, varnok2.Mime):
        return bytes(doc.GetMimeBytes())
    if isinstance(doc, varnok2.Zip):
        return [doc.GetEntryByIndex(i).FileName for i in range(doc.NumEntries)]
    return doc.GetXml() if isinstance(doc, varnok2.Xml) else doc.Emit()


# kind: (document with a view and its removal, edits through the view, whether they succeed,
# what the detached view shows afterwards (None: nothing to show))
REMOVED_VIEWS = {
    "Mime part": (removed_mime_part,
                  lambda v: [v.SetBodyFromPlainText("changed"), v.AddHeaderField("X-A", "1")],
                  True, lambda v: b"changed" in bytes(v.GetMimeBytes())),
    "Xml element": (removed_xml_element,
                    lambda v: [v.AddAttribute("k", "v"), v.NewChild("c", "z") is not None],
                    True, lambda v: ET.fromstring(v.GetXml()).find("c").text == "z"),
    "JsonObject view": (removed_json_object, lambda v: [v.UpdateInt("k", 2)], False, None),
    "JsonArray view": (removed_json_array, lambda v: [v.AddIntAt(-1, 3)], False, None),
    "ZipEntry": (removed_zip_entry, lambda v: [v.UnzipToString(0, "utf-8") != ""], False, None),
}


@pytest.mark.parametrize("kind", list(REMOVED_VIEWS))
def test_a_view_whose_node_another_thread_removed(kind, tmp_path, monkeypatch):
    """The removal runs on another thread; then the view's edits either fail (a view into the
    document) or change only the detached part or element, never the document it left."""
    monkeypatch.chdir(tmp_path)
    make, edit, succeeds, detached = REMOVED_VIEWS[kind]
    doc, view, remove = make()
    assert view is not None
    t = threading.Thread(target=remove)
    t.start()
    t.join(30)
    assert not t.is_alive()
    before = shown(doc)
    results = edit(view)
    assert all(bool(r) is succeeds for r in results), (results, view.LastErrorText)
    assert view.LastMethodSuccess is succeeds
    assert shown(doc) == before
    if detached:
        assert detached(view)
    elif isinstance(view, varnok2.ZipEntry):
        assert "The entry is no longer in its archive." in view.LastErrorText
