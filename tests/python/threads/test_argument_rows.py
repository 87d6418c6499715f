"""Every method with an object parameter holds its argument's lock while it reads or fills it.
For each method of the stub (varnok2.pyi) and each of its object parameters, two threads call
the method on two objects of its class with one shared argument, while a third thread changes
that argument through its own members (Append.../Add.../Clear/Remove.../Update.../Set...; a
class without such members is loaded again and again, or else has its simple properties set).
A method that touched the argument
under its own lock only corrupts the heap (a crash ends the run) and, under the thread
sanitizer (tools/tsan.sh), is reported as a race. The rows are read from the stub, so a method
added with an object parameter gets its row too.

Defaults: a string is empty, a number 0, an object a new one; an object that would connect has
nothing to reach (an empty host, or a closed port on loopback), so a network call fails at
once; the downloads then still hand their (empty) result to the argument, the uploads still
copy it. A call that checks its connection before it looks at its argument reaches only the
argument's lock-free checks here. The calls run in a private folder, so a method that writes
a file by a relative name writes there."""
import ast
import os

import pytest

import varnok2
from test_crossed_methods import SIGS, STUB, call, default, fresh, run_batch

# Seconds each row runs; rows run BATCH at a time (three threads each).
SECONDS = float(os.environ.get("VARNOK_ARGUMENT_SECONDS", "0.15"))
BATCH = 24

# Prefixes of the members that change an object in place.
CHANGING = ("Append", "Add", "Clear", "Remove", "Update", "Set")
# Members and properties left out of the changers: they write files, wait on their own, or
# change only how the object logs (not what other methods read).
NOT_CHANGERS = ("Log", "File", "Path", "Dir", "Sleep", "Async", "Task", "Smartcard", "Cloud",
                "Event", "Timeout", "Wait", "Idle", "Heartbeat")

# Values by parameter name for the changers' simple parameters, where the default would change
# nothing (an empty text appends nothing) or be refused (an empty charset). Texts and bytes
# are a few hundred long, so that a copy of the argument takes long enough to meet a change.
LONG = "x" * 300
NAMED = {"charset": "utf-8", "encoding": "hex", "encoded": "41" * 300, "cs": "utf-8",
         "name": "n", "tag": "t", "path": "p", "value": LONG, "str": LONG, "text": LONG,
         "jsonPath": "a", "json": '{"a":1}', "index": 0}


def stub_properties():
    """Class -> the names of its writable simple properties (str, int, bool)."""
    tree = ast.parse(STUB.read_text())
    out = {}
    for c in tree.body:
        if isinstance(c, ast.ClassDef):
            out[c.name] = [(n.target.id, ast.unparse(n.annotation)) for n in c.body
                           if isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name)
                           and ast.unparse(n.annotation) in ("str", "int", "bool")]
    return out


PROPERTIES = stub_properties()


def stub_methods():
    """Class -> its methods with only simple parameters, as (name, [(param, annotation)])."""
    tree = ast.parse(STUB.read_text())
    classes = {n.name for n in tree.body if isinstance(n, ast.ClassDef)}
    out = {}
    for c in tree.body:
        if not isinstance(c, ast.ClassDef):
            continue
        for f in c.body:
            if not isinstance(f, ast.FunctionDef) or f.decorator_list:
                continue
            params = [(a.arg, ast.unparse(a.annotation)) for a in f.args.posonlyargs + f.args.args
                      if a.annotation is not None]
            if any(n.id in classes for p in f.args.posonlyargs + f.args.args if p.annotation
                   for n in ast.walk(p.annotation) if isinstance(n, ast.Name)):
                continue
            out.setdefault(c.name, []).append((f.name, params))
    return out


METHODS = stub_methods()


def value_for(name, annotation):
    base = annotation.split("|")[0].strip()
    if name in NAMED and isinstance(NAMED[name], {"str": str, "int": int}.get(base, type(None))):
        return NAMED[name]
    return {"str": LONG, "int": 1, "bool": True, "float": 1.0,
            "memoryview": memoryview(b"AB" * 150)}.get(
        base, default(annotation))


def changers(cls):
    """The members that change an object of `cls` in place, with their arguments: those named
    by CHANGING (the clearing ones last, so that a round keeps the object small), else its
    Load... members (a class whose content is only loaded), else its simple properties."""
    out = []
    for prefixes in (CHANGING, ("Load",)):
        for name, params in METHODS.get(cls, []):
            if not name.startswith(prefixes) or any(w in name for w in NOT_CHANGERS):
                continue
            out.append((name, [value_for(p, a) for p, a in params]))
        if out:
            break
    out.sort(key=lambda m: (m[0].startswith(("Clear", "Remove")), m[0]))
    if not out:
        for prop, ann in PROPERTIES.get(cls, []):
            if any(w in prop for w in NOT_CHANGERS) or prop == "LastMethodSuccess":
                continue
            out.append(("=" + prop, [value_for(prop, ann)]))
    return out


def changer_loop(obj, members):
    """One round over the changers, each call's failure ignored (a refused value still took
    the object's lock and looked at it)."""
    def one():
        for name, args in members:
            if name.startswith("="):
                setattr(obj, name[1:], args[0])
            else:
                getattr(obj, name)(*args)
    return one


def rows():
    out = []
    for s in SIGS:
        for i in s.objects():
            arg_cls = s.params[i][2][0]
            members = changers(arg_cls)
            out.append((s, i, arg_cls, members))
    return out


ROWS = rows()


# New objects beside those of the crossed test: a stream has bytes of its own to give and
# short time-outs, so that a reader of it (a Rest sending it as a body) ends instead of
# waiting for a writer that this test does not have.
QUICK = {"Stream": lambda s: (setattr(s, "ReadTimeoutMs", 20), setattr(s, "WriteTimeoutMs", 20),
                              s.SetSourceBytes(memoryview(b"AB")))}


def quick(name):
    obj = fresh(name)
    if name in QUICK:
        QUICK[name](obj)
    return obj


def groups(batch):
    out = []
    for s, i, arg_cls, members in batch:
        shared = quick(arg_cls)
        holders = quick(s.cls), quick(s.cls)
        label = "%r(%s) with a shared %s" % (s, s.params[i][0], arg_cls)
        sides = [("%r on one" % s, call(s, holders[0], {i: shared}), holders[0]),
                 ("%r on another" % s, call(s, holders[1], {i: shared}), holders[1])]
        if members:
            sides.append(("%s changers" % arg_cls, changer_loop(shared, members), shared))
        out.append((label, sides))
    return out


@pytest.fixture(autouse=True)
def private_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


def test_rows_cover_the_methods_named_in_the_stub():
    """The rows are the stub's: the methods that corrupted the heap or raced are among them,
    and the argument classes without members that change them are only those whose objects
    other objects make (a certificate chain)."""
    labels = {"%s.%s" % (s.cls, s.name) for s, _, _, _ in ROWS}
    for expected in ("Mime.GetMimeSb", "Jws.GetPayloadBd", "HtmlToXml.ToXmlSb", "Http.QuickGetSb",
                     "Dkim.NumDkimSigs", "Cert.ExportToPfxBd", "Tar.UntarFirstMatchingToBd",
                     "Stream.WriteSb", "Rest.ReadRespSb", "Scp.DownloadBd"):
        assert expected in labels
    assert {c for _, _, c, m in ROWS if not m} <= {"CertChain"}


@pytest.mark.parametrize("start", range(0, len(ROWS), BATCH),
                         ids=lambda n: "%s.." % ROWS[n][0])
def test_a_method_beside_changes_of_its_shared_argument(start):
    stuck, errors = run_batch(groups(ROWS[start:start + BATCH]), SECONDS)
    assert not stuck, "calls still inside after their deadline:\n" + "\n".join(stuck)
    assert not errors, errors
