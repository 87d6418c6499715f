"""Every method that takes another object of the module, crossed against its partners: a.M(b) on
one thread beside b.N(a) on another, where N is a method of b's type that takes a's type (for a
method over two objects, x and y of one call crossed by x.N(y) or y.N(x)). Each call takes both
objects' locks together, or copies from its argument under the argument's lock alone first, so
every pair ends. The methods and their partners are read from varnok2.pyi, so a method added
with an object parameter is crossed too; a pair still inside after its deadline fails the test
with the stacks of both threads. A message and its own part, an element and its own child, an
object and a view of its own document are crossed as well (one document)."""
import ast
import collections
import itertools
import os
import pathlib
import random
import sys
import threading
import time
import traceback

import varnok2

STUB = pathlib.Path(__file__).resolve().parents[3] / "varnok2.pyi"
# Seconds each pair crosses; pairs run BATCH at a time, each on two daemon threads.
SECONDS = float(os.environ.get("VARNOK_CROSS_SECONDS", "0.3"))
BATCH = 24
# Time a pair may take past its deadline (one call in flight) before it counts as stuck.
GRACE = float(os.environ.get("VARNOK_CROSS_GRACE", "10"))

# Calls that keep each object small: crossed copies into each other would otherwise grow both
# objects without bound (a gets a copy of b, then b a copy of a ...).
RESET = {
    "BinData": lambda o: o.Clear(),
    "StringBuilder": lambda o: o.Clear(),
    "StringArray": lambda o: o.Clear(),
    "JsonObject": lambda o: o.Clear(),
    "JsonArray": lambda o: o.Clear(),
    "Xml": lambda o: o.RemoveAllChildren(),
    "Mime": lambda o: o.SetBodyFromPlainText("x"),
}

# Arguments other than the crossed objects where the default (empty text, 0) would wait for a
# peer or a time-out: a port nothing listens on is refused at once.
CLOSED_PORT = 9  # discard: closed on the test machines' loopback
OVERRIDES = {
    ("Ssh", "ConnectThroughSsh"): {"port": CLOSED_PORT, "hostname": "127.0.0.1"},
    ("SFtp", "ConnectThroughSsh"): {"port": CLOSED_PORT, "hostname": "127.0.0.1"},
    ("SshTunnel", "ConnectThroughSsh"): {"port": CLOSED_PORT, "hostname": "127.0.0.1"},
}


class Sig:
    """One method of the stub: its class, name and parameters (name, annotation text, the
    module's class names it mentions)."""

    def __init__(self, cls, name, params):
        self.cls, self.name, self.params = cls, name, params

    def objects(self):
        return [i for i, p in enumerate(self.params) if p[2]]

    def __repr__(self):
        return "%s.%s" % (self.cls, self.name)


def read_stub():
    tree = ast.parse(STUB.read_text())
    classes = {n.name for n in tree.body if isinstance(n, ast.ClassDef)}
    sigs = []
    for c in tree.body:
        if not isinstance(c, ast.ClassDef):
            continue
        for f in c.body:
            if not isinstance(f, ast.FunctionDef):
                continue
            params = []
            for a in f.args.posonlyargs + f.args.args:
                if a.annotation is None:  # self
                    continue
                names = sorted({n.id for n in ast.walk(a.annotation)
                                if isinstance(n, ast.Name) and n.id in classes})
                params.append((a.arg, ast.unparse(a.annotation), names))
            sig = Sig(c.name, f.name, params)
            if sig.objects():
                sigs.append(sig)
    return sigs


SIGS = read_stub()


def taking(sigs):
    """(C, D) -> the methods of C with a parameter of class D."""
    out = collections.defaultdict(list)
    for s in sigs:
        for i in s.objects():
            for d in s.params[i][2]:
                if s not in out[(s.cls, d)]:
                    out[(s.cls, d)].append(s)
    return out


class Crossing:
    """a.M(...) on one thread beside the partner call on the other. `first` and `second` are
    how each thread calls, given the pair of objects (x, y)."""

    def __init__(self, label, make, first, second, types):
        self.label, self.make, self.first, self.second, self.types = (
            label, make, first, second, types)


def default(annotation):
    base = annotation.split("|")[0].strip()
    if base == "object":  # any object of the module
        return varnok2.JsonObject()
    return {"str": "", "int": 0, "bool": False, "float": 0.0, "memoryview": memoryview(b"")}[base]


def call(sig, self_obj, objs):
    """A caller of sig on self_obj with the objects `objs` (position -> object) and defaults for
    the rest."""
    extra = OVERRIDES.get((sig.cls, sig.name), {})
    args = []
    for i, (name, ann, names) in enumerate(sig.params):
        if i in objs:
            args.append(objs[i])
        elif name in extra:
            args.append(extra[name])
        elif names:
            args.append(getattr(varnok2, names[0])())
        else:
            args.append(default(ann))
    method = getattr(self_obj, sig.name)
    return lambda: method(*args)


# Settings of new objects whose defaults name a server: a port on loopback that nothing
# listens on, so a call that connects is refused at once.
SETUP = {
    "MailMan": {"SmtpHost": "127.0.0.1", "SmtpPort": CLOSED_PORT, "MailHost": "127.0.0.1",
                "MailPort": CLOSED_PORT},
}


def fresh(name):
    obj = getattr(varnok2, name)()
    for prop, value in SETUP.get(name, {}).items():
        setattr(obj, prop, value)
    return obj


def own_document(name, other):
    """Two objects of one document, of the classes `name` and `other` (a message and its part,
    an element and its child, an object and its own view), or None where the two classes share
    no document."""
    if {name, other} == {"JsonObject", "JsonArray"}:
        o = varnok2.JsonObject()
        assert o.UpdateNewArray("a")
        return (o, o.ArrayOf("a")) if name == "JsonObject" else (o.ArrayOf("a"), o)
    if name != other:
        return None
    if name == "Mime":
        m = varnok2.Mime()
        assert m.NewMultipartMixed()
        leaf = varnok2.Mime()
        assert leaf.SetBodyFromPlainText("leaf")
        assert m.AppendPart(leaf)
        return m, m.GetPart(0)
    if name == "Xml":
        x = varnok2.Xml()
        x.Tag = "root"
        return x, x.NewChild("c", "1")
    if name == "JsonObject":
        o = varnok2.JsonObject()
        assert o.UpdateNewObject("k")
        return o, o.ObjectOf("k")
    if name == "JsonArray":
        o = varnok2.JsonObject()
        assert o.UpdateNewArray("a") and o.UpdateNewArray("b")
        return o.ArrayOf("a"), o.ArrayOf("b")
    return None


def crossings():
    """Every crossing the stub asks for: for each method over an object, each partner."""
    by = taking(SIGS)
    out = []
    for s in SIGS:
        objs = s.objects()
        # a.M(b) beside b.N(a): N of b's class taking a's class.
        for i in objs:
            for d in s.params[i][2]:
                for n in by.get((d, s.cls), []):
                    for j in n.objects():
                        if s.cls not in n.params[j][2]:
                            continue
                        out.append(two_objects(s, i, d, n, j))
        # x.N(y) beside M(.., x, .., y, ..): the call holds both of its arguments.
        for i, k in itertools.permutations(objs, 2):
            for d, e in itertools.product(s.params[i][2], s.params[k][2]):
                for n in by.get((d, e), []):
                    for j in n.objects():
                        if e in n.params[j][2]:
                            out.append(two_arguments(s, i, k, d, n, j))
    # h.M(x, y) beside g.N(y, x) or g.N(x, y): two calls over the same two arguments, which
    # each may hold one of while waiting for the other.
    multi = [s for s in SIGS if len(s.objects()) > 1]
    for s, n in itertools.product(multi, repeat=2):
        for i, k in itertools.combinations(s.objects(), 2):
            for j, m in itertools.permutations(n.objects(), 2):
                d, e = s.params[i][2][0], s.params[k][2][0]
                if d != e and (s.cls, s.name) > (n.cls, n.name):
                    continue  # the other order of the same two calls is crossed already
                if (n.params[j][2][0], n.params[m][2][0]) == (d, e):
                    out.append(two_holders(s, i, k, n, j, m, d, e))
    return out


def two_holders(s, i, k, n, j, m, d, e):
    holders = fresh(s.cls), fresh(n.cls)

    def first(x, y):
        return call(s, holders[0], {i: x, k: y})

    def second(x, y):
        # The same two objects, in the positions of the other call; with two of one class
        # the second call takes them the other way round.
        return call(n, holders[1], {j: y, m: x} if d == e else {j: x, m: y})

    def make(shared):
        return own_document(d, e) if shared else (fresh(d), fresh(e))

    return Crossing("%r(%s, %s) x %r(%s, %s)" % (s, s.params[i][0], s.params[k][0], n,
                                                 n.params[j][0], n.params[m][0]),
                    make, first, second, (d, e))


def two_objects(s, i, d, n, j):
    def first(x, y):
        return call(s, x, {i: y})

    def second(x, y):
        return call(n, y, {j: x})

    def make(shared):
        return own_document(s.cls, d) if shared else (fresh(s.cls), fresh(d))

    return Crossing("%r(%s) x %r(%s)" % (s, s.params[i][0], n, n.params[j][0]), make, first,
                    second, (s.cls, d))


def two_arguments(s, i, k, d, n, j):
    holder = fresh(s.cls)

    def first(x, y):
        return call(s, holder, {i: x, k: y})

    def second(x, y):
        return call(n, x, {j: y})

    e = n.params[j][2][0]

    def make(shared):
        return own_document(d, e) if shared else (fresh(d), fresh(e))

    return Crossing("%r(%s, %s) x %r(%s)" % (s, s.params[i][0], s.params[k][0], n,
                                             n.params[j][0]), make, first, second, (d, e))


def run_batch(batch, seconds=None):
    """Runs each group of `batch` for `seconds` (SECONDS when not given): a group is a label
    and, for each of its threads, (name, call, the object the call works on); each thread calls
    again and again (and keeps its object small, RESET). Returns the groups still inside at their bound, each
    with the stacks of its threads, and the errors raised."""
    seconds = SECONDS if seconds is None else seconds
    stuck, errors = [], []
    groups = []
    for label, sides in batch:
        deadline = time.monotonic() + seconds

        def loop(fn, obj, deadline=deadline, label=label):
            reset = RESET.get(type(obj).__name__)
            try:
                while time.monotonic() < deadline:
                    fn()
                    if reset:
                        reset(obj)
            except Exception as e:  # noqa: BLE001 - handed to the test thread
                errors.append("%s: %r" % (label, e))

        threads = [threading.Thread(target=loop, args=(fn, obj), daemon=True, name=name)
                   for name, fn, obj in sides]
        for t in threads:
            t.start()
        groups.append((label, threads))
    bound = time.monotonic() + seconds + GRACE
    for label, threads in groups:
        for t in threads:
            t.join(max(0, bound - time.monotonic()))
        if any(t.is_alive() for t in threads):
            frames = sys._current_frames()
            stacks = "".join("  thread %s:\n%s" % (t.name, "".join(
                traceback.format_stack(frames[t.ident])) if t.ident in frames else "")
                for t in threads if t.is_alive())
            stuck.append("%s\n%s" % (label, stacks))
    return stuck, errors


def cases():
    """The pair crossings as groups of two threads, between two objects and within one
    document."""
    out = []
    for c in crossings():
        for shared in (False, True):
            objs = c.make(shared)
            if objs is None:
                continue
            x, y = objs
            first_name, second_name = c.label.split(" x ")
            out.append(("%s%s" % (c.label, " [one document]" if shared else ""),
                        [(first_name, c.first(x, y), x), (second_name, c.second(x, y), y)]))
    return out


def run_all(groups):
    stuck, errors = [], []
    for start in range(0, len(groups), BATCH):
        s, e = run_batch(groups[start:start + BATCH])
        stuck += s
        errors += e
    assert not stuck, "crossed calls still inside after their deadline:\n" + "\n".join(stuck)
    assert not errors, errors


def rings():
    """Rings of three and four classes, each taking the next (a method of the class, or a call
    over two arguments that holds one beside the other): one thread per link, each on the
    objects of its link, with a method drawn (seeded) among those of the link."""
    links = collections.defaultdict(list)
    for s in SIGS:
        for i in s.objects():
            for d in s.params[i][2]:
                if d != s.cls:
                    links[(s.cls, d)].append((s, None, i))
        for i, k in itertools.permutations(s.objects(), 2):
            d, e = s.params[i][2][0], s.params[k][2][0]
            if d != e:
                links[(d, e)].append((s, i, k))
    nexts = collections.defaultdict(set)
    for a, b in links:
        nexts[a].add(b)
    found = set()

    def walk(path):
        for n in nexts.get(path[-1], ()):
            if n == path[0] and len(path) >= 3:
                found.add(tuple(path))
            elif n not in path and n > path[0] and len(path) < 4:
                walk(path + [n])

    for c in sorted(nexts):
        walk([c])
    rng = random.Random(105)
    out = []
    for ring in sorted(found):
        for _ in range(3):
            objs = [fresh(c) for c in ring]
            sides = []
            for n, c in enumerate(ring):
                a, b = objs[n], objs[(n + 1) % len(ring)]
                s, i, k = rng.choice(links[(c, ring[(n + 1) % len(ring)])])
                if i is None:
                    sides.append((repr(s), call(s, a, {k: b}), a))
                else:
                    sides.append((repr(s), call(s, fresh(s.cls), {i: a, k: b}), a))
            out.append((" -> ".join(name for name, _, _ in sides), sides))
    return out


def test_stub_lists_the_methods_over_two_objects():
    """The crossing is read from the stub: the pairs that hung before are among them."""
    labels = {c.label for c in crossings()}
    for expected in ("Mime.NewMessageRfc822(message) x Mime.NewMessageRfc822(message)",
                     "Stream.SetSinkStream(other) x Stream.SetSourceStream(other)",
                     "Cert.UseCertVault(vault) x XmlCertVault.AddCert(cert)",
                     "BinData.AppendBd(other) x BinData.AppendBd(other)"):
        assert expected in labels


def test_every_method_over_two_objects_ends_beside_its_partners():
    run_all(cases())


def test_rings_of_calls_over_three_and_four_classes_end():
    """a.M(b), b.N(c), c.O(a) at once (and rings of four): no call holds one object's lock
    while waiting for the next, so the ring never closes."""
    run_all(rings())
