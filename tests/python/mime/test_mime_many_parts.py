"""Messages of very many parts: Mime.LoadMimeBytes and Email.SetFromMimeBytes load 300,000
parts, flat and nested, with a peak memory growth within ten times the message, and give the
parts Python's email module finds; a part made of lines of dashes, each of which looks like a
delimiter line, costs about what plain text does. Each load runs in a fresh child process,
which reports the growth of its peak resident set (ru_maxrss) across the load."""
import email
import hashlib
import json
import os
import subprocess
import sys
import textwrap

import pytest

import varnok2

# Under the sanitizers the allocator keeps freed memory in quarantine and pads every block,
# so memory figures say nothing about the library there: the bound is not checked, and a
# tenth of the parts keeps the run short.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
PARTS = 30_000 if SANITIZED else 300_000
# The flat form samples these parts; the nested form holds PARTS // 2 levels, each a
# multipart part with one attachment.
SAMPLES = (0, 1, 4_321, PARTS // 2, PARTS - 1)

# Built into a bytearray part by part, so that making the message leaves no peak of its own
# above the message itself.
MESSAGES = textwrap.dedent('''
    def flat(n):
        out = bytearray(b"From: a@example.com\\r\\nTo: b@example.com\\r\\nSubject: many parts\\r\\n"
                        b"MIME-Version: 1.0\\r\\nContent-Type: multipart/mixed; boundary=\\"=_p\\"\\r\\n\\r\\n")
        for i in range(n):
            out += (b"--=_p\\r\\nContent-Type: text/plain; name=\\"a%d.txt\\"\\r\\n"
                    b"Content-Disposition: attachment\\r\\n\\r\\nline %d\\r\\n" % (i, i))
        out += b"--=_p--\\r\\n"
        return out

    def nested(levels):
        out = bytearray(b"From: a@example.com\\r\\nSubject: deep\\r\\nMIME-Version: 1.0\\r\\n")
        for i in range(levels):
            out += (b"Content-Type: multipart/mixed; boundary=\\"n%d\\"\\r\\n\\r\\n--n%d\\r\\n"
                    b"Content-Type: text/plain; name=\\"a%d.txt\\"\\r\\n"
                    b"Content-Disposition: attachment\\r\\n\\r\\nline %d\\r\\n--n%d\\r\\n"
                    % (i, i, i, i, i))
        out += b"Content-Type: text/plain\\r\\n\\r\\nbottom"
        for i in reversed(range(levels)):
            out += b"\\r\\n--n%d--\\r\\n" % i
        return out

    def dashes(size):
        out = bytearray(b"From: a@example.com\\r\\nSubject: dashes\\r\\nMIME-Version: 1.0\\r\\n"
                        b"Content-Type: multipart/mixed; boundary=\\"b1\\"\\r\\n\\r\\n--b1\\r\\n"
                        b"Content-Type: text/plain\\r\\n\\r\\n")
        line = b"-" * 1000 + b"\\r\\n"
        for _ in range(size // len(line)):
            out += line
        out += b"--b1\\r\\nContent-Type: text/plain\\r\\n\\r\\nafter\\r\\n--b1--\\r\\n"
        return out
''')
exec(MESSAGES)

CHILD = MESSAGES + textwrap.dedent('''
    import hashlib, json, resource, sys
    sys.path.insert(0, sys.argv[1])
    import varnok2
    form, api, parts = sys.argv[2], sys.argv[3], int(sys.argv[4])
    samples = json.loads(sys.argv[5])
    data = {"flat": flat, "nested": lambda n: nested(n // 2), "dashes": dashes}[form](parts)
    obj = varnok2.Mime() if api == "mime" else varnok2.Email()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    if api == "mime":
        ok = obj.LoadMimeBytes(memoryview(data))
    else:
        ok = obj.SetFromMimeBytes(memoryview(data))
    growth = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
    result = {"ok": ok, "size": len(data), "growth": growth, "parts": [], "log": obj.LastErrorText}
    if form == "dashes":
        def leaves(m):
            if not m.NumParts:
                return [m.GetBodyBinary().tobytes()]
            return [b for i in range(m.NumParts) for b in leaves(m.GetPart(i))]
        bodies = leaves(obj) if api == "mime" else [obj.GetPlainTextBody().encode()]
        result["digests"] = [hashlib.sha256(b).hexdigest() for b in bodies]
    elif api == "mime" and form == "flat":
        result["count"] = obj.NumParts
        for i in samples:
            p = obj.GetPart(i)
            result["parts"].append([p.ContentType, p.Filename or p.Name,
                                    p.GetBodyBinary().tobytes().decode()])
    elif api == "mime":
        # Down the chain of last sub-parts to the innermost text.
        p, depth = obj, 0
        while p.NumParts == 2:
            leaf = p.GetPart(0)
            if depth in samples:
                result["parts"].append([leaf.ContentType, leaf.Filename or leaf.Name,
                                        leaf.GetBodyBinary().tobytes().decode()])
            p, depth = p.GetPart(1), depth + 1
        result["count"] = depth
        result["bottom"] = [p.ContentType, p.GetBodyBinary().tobytes().decode()]
    else:
        result["count"] = obj.NumAttachments
        for i in samples:
            if i < obj.NumAttachments:
                result["parts"].append([obj.GetAttachmentContentType(i),
                                        obj.GetAttachmentFilename(i),
                                        obj.GetAttachmentData(i).tobytes().decode()])
    print(json.dumps(result))
''')


def run_child(form, api, samples, parts=PARTS):
    module_dir = os.path.dirname(varnok2.__file__)
    out = subprocess.run([sys.executable, "-c", CHILD, module_dir, form, api, str(parts),
                          json.dumps(samples)], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    return json.loads(out.stdout)


def python_parts(leaves, samples):
    """What Python's email module makes of the leaves at the sample indexes."""
    return [[p.get_content_type(), p.get_filename(), p.get_payload(decode=True).decode()]
            for p in (leaves[i] for i in samples)]


@pytest.fixture(scope="module")
def flat_oracle():
    msg = email.message_from_bytes(bytes(flat(PARTS)))
    leaves = msg.get_payload()
    return len(leaves), python_parts(leaves, SAMPLES)


@pytest.mark.parametrize("api", ["mime", "email"])
def test_a_flat_message_of_300000_parts_loads_within_ten_times_its_size(api, flat_oracle):
    r = run_child("flat", api, list(SAMPLES))
    assert r["ok"], r["log"]
    count, parts = flat_oracle
    assert count == PARTS
    assert r["count"] == count
    assert r["parts"] == parts
    if not SANITIZED:
        assert r["growth"] <= 10 * r["size"], (r["growth"], r["size"])


def nested_leaves(msg):
    """The attachment of each level of a nested message, as Python's email module reads it."""
    leaves = []
    while msg.is_multipart():
        first, msg = msg.get_payload()
        leaves.append(first)
    return leaves, msg


@pytest.mark.parametrize("api", ["mime", "email"])
def test_a_nested_message_of_300000_parts_loads_within_ten_times_its_size(api):
    levels = PARTS // 2
    samples = [0, 1, 777, levels // 2, levels - 1]
    r = run_child("nested", api, samples)
    assert r["ok"], r["log"]
    # Python's email module recurses per level, so it reads the same form at a small depth;
    # the leaves of a deep message follow the same rule.
    small, bottom = nested_leaves(email.message_from_bytes(bytes(nested(50))))
    assert len(small) == 50 and bottom.get_payload() == "bottom"
    assert r["count"] == levels
    assert r["parts"][:2] == python_parts(small, [0, 1])
    assert r["parts"][2:] == [["text/plain", f"a{i}.txt", f"line {i}"] for i in samples[2:]]
    if api == "mime":
        assert r["bottom"] == ["text/plain", "bottom"]
    if not SANITIZED:
        assert r["growth"] <= 10 * r["size"], (r["growth"], r["size"])


DASHES = 10_000_000


@pytest.mark.parametrize("api", ["mime", "email"])
def test_lines_of_dashes_cost_about_what_plain_text_does(api):
    # Every line of the first part starts with "--" and holds a thousand dashes: a delimiter
    # line of no declared boundary. Indexing each as a possible delimiter of every boundary it
    # could close once took 30 times the message; Python's email grows by about 7 times.
    r = run_child("dashes", api, [], DASHES)
    assert r["ok"], r["log"]
    msg = email.message_from_bytes(bytes(dashes(DASHES)))
    theirs = [hashlib.sha256(p.get_payload(decode=True)).hexdigest() for p in msg.get_payload()]
    # An e-mail shows its first text part as the body.
    assert r["digests"] == (theirs if api == "mime" else theirs[:1])
    if not SANITIZED:
        assert r["growth"] <= 3 * r["size"], (r["growth"], r["size"])
