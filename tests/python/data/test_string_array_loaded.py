"""A StringArray filled by LoadFromText keeps its lines as text until one is
asked for; it must answer every member exactly as an array filled by Append
with the same lines. Random sequences of members run on the two side by side
(and on a plain Python model of the list), comparing every result and the
whole stored state (Serialize, which reads the strings as stored) after each
step."""
import random

import pytest
import varnok2

PIECES = ["a", "b", "ab", " ", "\t", "\u00e9", "*", "x" * 17, "y" * 90, "\r", "\r\n", "\n", "\n\n"]


def random_text(rnd, size):
    return "".join(rnd.choice(PIECES) for _ in range(size))


def model_lines(text):
    t = text.replace("\r", "")
    if t.endswith("\n"):
        t = t[:-1]
    return t.split("\n") if t else []


def pair(text):
    loaded = varnok2.StringArray()
    loaded.LoadFromText(text)
    appended = varnok2.StringArray()
    for line in model_lines(text):
        appended.Append(line)
    return loaded, appended


def step(rnd, sa_list, tmp_path):
    """One random member, run on each array; returns the results."""
    count = sa_list[0].Count
    idx = rnd.randrange(-1, count + 2)
    word = rnd.choice(["a", "b", "ab", "", " a ", "\u00e9", "x" * 17, "zz"])
    op = rnd.choice(["GetString", "GetStringLen", "Find", "FindFirstMatch", "Contains", "SaveToText",
                     "Sort", "Remove", "RemoveAt", "Pop", "LastString", "InsertAt", "ReplaceAt",
                     "Prepend", "Append", "Unique", "Trim", "Crlf", "LoadFromText", "Union",
                     "Subtract", "SaveToFile", "SaveNthToFile", "Clear"])
    other_text = random_text(rnd, rnd.randrange(0, 12))
    flag = rnd.random() < 0.5
    pattern = rnd.choice(["a*", "*b", "*", "A*", "x*x", "\u00e9*"])
    results = []
    for k, sa in enumerate(sa_list):
        if op in ("GetString", "GetStringLen", "RemoveAt"):
            r = getattr(sa, op)(idx)
        elif op == "Find":
            r = sa.Find(word, max(idx, 0))
        elif op == "FindFirstMatch":
            r = sa.FindFirstMatch(pattern, max(idx, 0))
        elif op in ("Contains", "Remove", "Prepend", "Append"):
            r = getattr(sa, op)(word)
        elif op in ("SaveToText", "Pop", "LastString", "Clear"):
            r = getattr(sa, op)()
        elif op == "Sort":
            r = sa.Sort(flag)
        elif op in ("InsertAt", "ReplaceAt"):
            r = getattr(sa, op)(idx, word)
        elif op in ("Unique", "Trim", "Crlf"):
            setattr(sa, op, flag)
            r = getattr(sa, op)
        elif op == "LoadFromText":
            r = sa.LoadFromText(other_text)
        elif op in ("Union", "Subtract"):
            other = varnok2.StringArray()
            other.LoadFromText(other_text + "\na")
            r = getattr(sa, op)(other)
        elif op == "SaveToFile":
            path = tmp_path / ("all%d.txt" % k)
            r = (sa.SaveToFile(str(path)), path.read_bytes())
        else:
            path = tmp_path / ("one%d.txt" % k)
            ok = sa.SaveNthToFile(idx, str(path))
            r = (ok, path.read_bytes() if ok else None)
        results.append((r, sa.LastMethodSuccess))
    return op, results


@pytest.mark.parametrize("seed", range(12))
def test_loaded_array_answers_as_an_appended_one(seed, tmp_path):
    rnd = random.Random(seed)
    for _ in range(25):
        text = random_text(rnd, rnd.randrange(0, 80))
        loaded, appended = pair(text)
        assert loaded.Serialize() == appended.Serialize(), repr(text)
        for _ in range(12):
            op, (a, b) = step(rnd, [loaded, appended], tmp_path)
            assert a == b, (op, repr(text))
            assert loaded.Serialize() == appended.Serialize(), (op, repr(text))
            assert loaded.Count == appended.Count


@pytest.mark.parametrize("lines", [40, 3000])
def test_large_load_reads_back_without_and_after_making_buffers(lines):
    # Enough lines for the strings to come from blocks once asked for.
    rnd = random.Random(lines)
    want = ["w%d %s" % (i, "v" * rnd.randrange(0, 100)) for i in range(lines)]
    text = "\r\n".join(want) + "\r\n"
    sa = varnok2.StringArray()
    sa.LoadFromText(text)
    # Read without making buffers, then after all are made (Contains), then
    # after removals and a sort.
    assert sa.SaveToText() == "\r\n".join(want).strip(" \t\r\n")
    assert [sa.GetStringLen(i) for i in range(0, lines, 7)] == [len(w) for w in want[::7]]
    assert sa.Find(want[-1], 0) == lines - 1
    assert sa.Contains(want[lines // 2]) and not sa.Contains("w")
    assert [sa.GetString(i) for i in range(lines)] == want
    for _ in range((lines + 2) // 3):
        assert sa.RemoveAt(0) is True
    left = want[(lines + 2) // 3:]
    assert [sa.GetString(i) for i in range(sa.Count)] == left
    sa.Sort(True)
    assert [sa.GetString(i) for i in range(sa.Count)] == sorted(left, key=lambda s: s.encode())
    sa.Clear()
    assert sa.Count == 0 and sa.SaveToText() == ""


def test_unique_after_a_plain_load_sees_the_loaded_lines():
    sa = varnok2.StringArray()
    sa.LoadFromText("\n".join("k%d" % (i % 50) for i in range(600)))
    sa.Unique = True
    assert sa.Append("k7") and sa.Append("new")
    sa.LoadFromText("k1\nnew\nnewer")
    assert sa.Count == 602
    assert sa.GetString(600) == "new" and sa.GetString(601) == "newer"
