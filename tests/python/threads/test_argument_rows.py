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
from test_crossed_methods import GRACE, SIGS, STUB, call, default, fresh, run_batch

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


# ---------------------------------------------------------------- members of collections

def stub_getters():
    """(collection class, getter, member class): the stub's methods that take only indexes and
    give an object of another class of the module."""
    tree = ast.parse(STUB.read_text())
    classes = {n.name for n in tree.body if isinstance(n, ast.ClassDef)}
    out = []
    for c in tree.body:
        if not isinstance(c, ast.ClassDef):
            continue
        for f in c.body:
            if not isinstance(f, ast.FunctionDef) or f.returns is None:
                continue
            names = sorted({n.id for n in ast.walk(f.returns)
                            if isinstance(n, ast.Name) and n.id in classes} - {c.name})
            params = [ast.unparse(a.annotation) for a in f.args.posonlyargs + f.args.args
                      if a.annotation is not None]
            if names and params and all(p == "int" for p in params):
                out.append((c.name, f.name, names[0]))
    return out


GETTERS = stub_getters()

# What each getter hands out. "own": the collection's own member, which locks as the
# collection (its one lock), so a change through it and the collection's readers take turns.
# "copy": a new object made from what the collection holds; a certificate's parts are shared
# but cannot change, apart from its private key, which takes the certificate's own lock.
# "view": a view of the collection's document, under the document's lock. "new": an object
# the call makes from a server's answer or a signature, held by nothing else.
HANDED_OUT = {
    ("EmailBundle", "GetEmail"): "own",  # shared with the bundle: a change shows in GetXml
    ("TaskChain", "GetTask"): "own",  # a task is watched from other threads; the chain runs it
    ("CertChain", "GetCert"): "copy",
    ("CertStore", "GetCertificate"): "copy",
    ("CertStore", "GetEmailCert"): "copy",
    ("JavaKeyStore", "GetCertChain"): "copy",
    ("JavaKeyStore", "GetTrustedCert"): "copy",
    ("Jws", "GetProtectedHeader"): "copy",
    ("Jws", "GetUnprotectedHeader"): "copy",
    ("Pem", "GetCert"): "copy",
    ("Pem", "GetPrivateKey"): "copy",
    ("Pem", "GetPublicKey"): "copy",
    ("Pfx", "GetCert"): "copy",
    ("Pfx", "GetPrivateKey"): "copy",
    ("TrustedRoots", "GetCert"): "copy",
    ("SFtpDir", "GetFileObject"): "copy",
    ("Ftp2", "GetCreateDt"): "copy",
    ("Ftp2", "GetLastModDt"): "copy",
    ("Crypt2", "GetSignerCert"): "copy",
    ("Crypt2", "GetSignerCertChain"): "copy",
    ("Mime", "GetEncryptCert"): "copy",
    ("Mime", "GetSignerCert"): "copy",
    ("Mime", "GetSignerCertChain"): "copy",
    ("Socket", "GetReceivedClientCert"): "copy",
    ("JsonArray", "ObjectAt"): "view",
    ("JsonObject", "ArrayAt"): "view",
    ("Zip", "GetEntryByID"): "view",
    ("Zip", "GetEntryByIndex"): "view",
    ("Xmp", "GetEmbedded"): "view",
    ("Imap", "FetchSequence"): "new",
    ("Imap", "FetchSequenceAsMime"): "new",
    ("Imap", "FetchSequenceHeaders"): "new",
    ("MailMan", "FetchByMsgnum"): "new",
    ("MailMan", "FetchSingleHeader"): "new",
    ("MailMan", "GetAllHeaders"): "new",
    ("MailMan", "GetHeaders"): "new",
}


def _email(subject):
    e = varnok2.Email()
    e.Subject = subject
    assert e.AddTo("To", "to@example.com")
    e.SetTextBody(LONG, "text/plain")
    return e


def _bundle(_cert):
    b = varnok2.EmailBundle()
    for i in range(3):
        assert b.AddEmail(_email("s%d" % i))
    return b


def _with_cert(cls, add):
    def make(cert):
        obj = getattr(varnok2, cls)()
        assert add(obj, cert), obj.LastErrorText
        return obj
    return make


def _chain(_cert):
    c = varnok2.TaskChain()
    assert c.Append(varnok2.Task()) and c.Append(varnok2.Task())
    return c


def _json(cls, text):
    def make(_cert):
        j = getattr(varnok2, cls)()
        assert j.Load(text)
        return j
    return make


def _zip(_cert):
    z = varnok2.Zip()
    assert z.NewZip("m.zip") and z.AppendString("a.txt", LONG) is not None
    return z


def _jws(_cert):
    j = varnok2.Jws()
    h = varnok2.JsonObject()
    assert h.Load('{"alg":"none"}')
    assert j.SetProtectedHeader(0, h) and j.SetUnprotectedHeader(0, h)
    return j


# A collection with members, for each class whose getters can be given one here: the others
# fill only from a server, a signature or an image file (their getters make new objects).
FILLS = {
    "EmailBundle": _bundle,
    "TaskChain": _chain,
    "CertChain": lambda cert: cert.GetCertChain(),
    "CertStore": _with_cert("CertStore", lambda o, c: o.CreateMemoryStore() and o.AddCertificate(c)),
    "JavaKeyStore": _with_cert("JavaKeyStore", lambda o, c: o.AddTrustedCert(c, "a")),
    "Pem": _with_cert("Pem", lambda o, c: o.AddCert(c, 0)),
    "TrustedRoots": _with_cert("TrustedRoots", lambda o, c: o.AddCert(c)),
    "JsonArray": _json("JsonArray", '[{"a":1},{"b":2}]'),
    "JsonObject": _json("JsonObject", '{"a":[1,2],"b":3}'),
    "Zip": _zip,
    "Jws": _jws,
}


def readers(cls):
    """The calls of `cls` that only read it, with simple arguments, and its simple properties
    read: what a collection's readers do beside a change of a member."""
    out = []
    for name, params in METHODS.get(cls, []):
        if name.startswith(CHANGING + ("Load", "Save", "Write", "To", "Export")) or any(
                w in name for w in NOT_CHANGERS):
            continue
        out.append((name, [value_for(p, a) if a != "int" else 0 for p, a in params]))
    for prop, _ in PROPERTIES.get(cls, []):
        if prop != "LastMethodSuccess" and not any(w in prop for w in NOT_CHANGERS):
            out.append(("." + prop, []))
    return out


def reader_loop(obj, members):
    def one():
        for name, args in members:
            if name.startswith("."):
                getattr(obj, name[1:])
            else:
                getattr(obj, name)(*args)
    return one


def varied_loop(obj, members):
    """changer_loop with texts of a new length each round, so that a member's text buffers are
    given up and made again while the collection's readers run."""
    rounds = [0]

    def one():
        rounds[0] += 1
        text = "x" * (rounds[0] % len(LONG) + 1)
        changer_loop(obj, [(n, [text if a is LONG else a for a in args]) for n, args in members])()
    return one


def holders_of(cls):
    """The methods of other classes that take a `cls` (MailMan.SendBundle for a bundle)."""
    return [(s, i) for s in SIGS for i in s.objects() if s.params[i][2][0] == cls and s.cls != cls]


MEMBER_ROWS = [(c, g, m) for c, g, m in GETTERS if c in FILLS]
# Seconds the member rows run, all at once: a crossed read and write of a member meets in a
# run of a second or two (the thread sanitizer reports it from the first meeting).
MEMBER_SECONDS = float(os.environ.get("VARNOK_MEMBER_SECONDS", "2.0"))


@pytest.fixture(scope="module")
def cert():
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=member", "-days", "2",
                        "-keyout", os.path.join(d, "k.pem"), "-outform", "DER",
                        "-out", os.path.join(d, "c.der")], check=True, capture_output=True)
        with open(os.path.join(d, "c.der"), "rb") as f:
            der = f.read()
    c = varnok2.Cert()
    assert c.LoadFromBinary(memoryview(der))
    return c


def test_every_getter_of_a_collection_says_what_it_hands_out():
    """A getter added to the stub is decided here (its own member or a copy), and the rows
    below cover the collections that hand out their own members."""
    assert set(HANDED_OUT) == {(c, g) for c, g, _ in GETTERS}
    own = {c for (c, _), kind in HANDED_OUT.items() if kind == "own"}
    assert own <= set(FILLS)


def test_a_bundle_hands_out_its_own_email_and_takes_turns_with_it():
    """The bundle's e-mail, not a copy: a change through it shows in the bundle's XML. Its
    Subject and header fields changed beside the bundle's GetXml: an e-mail written under its
    own lock and read under the bundle's crashed here within a second or two."""
    b = _bundle(None)
    b.GetEmail(1).Subject = "changed through the member"
    assert "changed through the member" in b.GetXml()
    assert b.GetEmail(1).Subject == "changed through the member"
    k = [0]

    def change():
        k[0] += 1
        m = b.GetEmail(k[0] % 3)
        m.Subject = "x" * (k[0] % 97)
        m.AddHeaderField("X-K%d" % (k[0] % 5), "v" * (k[0] % 50))

    def read():
        assert b.GetXml().count("<mime_message>") == 3
    stuck, errors = run_batch([("bundle", [("change", change, b), ("read", read, b),
                                           ("read", read, b)])], MEMBER_SECONDS)
    assert not stuck and not errors, (stuck, errors)


def test_a_member_changed_through_the_handed_out_object_beside_the_collections_readers(cert):
    """For every collection: one thread changes a member it handed out (through the member's
    own changers), others read the collection (its own readers, and the methods of other
    classes that take it, such as MailMan.SendBundle). A member read under the collection's
    lock but written under its own crashes (GetXml beside a Subject set) and, under the thread
    sanitizer, is reported."""
    groups = []
    for cls, getter, member_cls in MEMBER_ROWS:
        coll = FILLS[cls](cert)
        member = getattr(coll, getter)(0)
        if member is None:
            # a kind the fill does not give (a Pem's keys, a CertStore's e-mail certificates)
            assert HANDED_OUT[(cls, getter)] != "own", (cls, getter)
            continue
        setters = [("=" + p, [value_for(p, a)]) for p, a in PROPERTIES.get(member_cls, [])
                   if p != "LastMethodSuccess" and not any(w in p for w in NOT_CHANGERS)]
        sides = [("%s changers" % member_cls, varied_loop(member, changers(member_cls)), member),
                 ("%s setters" % member_cls, varied_loop(member, setters), member),
                 ("%s readers" % cls, reader_loop(coll, readers(cls)), coll),
                 ("%s readers" % cls, reader_loop(coll, readers(cls)), coll),
                 ("%s.%s again" % (cls, getter), lambda c=coll, g=getter: getattr(c, g)(0), coll)]
        for s, i in holders_of(cls):
            holder = quick(s.cls)
            sides.append(("%r" % s, call(s, holder, {i: coll}), holder))
        groups.append(("%s.%s(0) -> %s" % (cls, getter, member_cls), sides))
    stuck, errors = run_batch(groups, MEMBER_SECONDS)
    assert not stuck, "calls still inside after their deadline:\n" + "\n".join(stuck)
    assert not errors, errors


# ---------------------------------------------------------------- one object, two threads

# Members left out of the two-thread rows: they wait (for a peer, a time-out, a task), run
# the pool, or change the process rather than the object.
WAITING = ("Sleep", "Wait", "Async", "Run", "Connect", "Accept", "Listen", "Receive", "Read",
           "Poll", "Idle", "Fetch", "Send", "Download", "Upload", "Quick", "Login",
           "Authenticate", "Start", "Smartcard", "Cloud", "Token", "Unlock", "Dns", "Mx",
           "Lookup", "Ping")
# Members that take long on their own (key and prime generation, key stretching), pump a
# stream that nobody feeds, or write to one that nobody reads.
SLOW = ("Generate", "GenKey", "GenEcc", "Prime", "Pbkdf", "Bcrypt", "Scrypt", "Argon",
        "Stream", "Crawl", "Write")
# Classes whose members may reach a server (a name resolved, a request made, a channel
# opened): their members named for such a step are left out too.
NETWORK = {"Http", "Rest", "Socket", "Ftp2", "Imap", "MailMan", "Ssh", "SFtp", "Scp",
           "SshTunnel", "WebSocket", "Spider", "Upload", "OAuth2", "AuthAzureAD", "AuthGoogle",
           "Global", "Dns"}
REACHING = ("Get", "Post", "Put", "Patch", "Delete", "Head", "Http", "Req", "Full", "Open",
            "Session", "Exec", "Channel", "Mail", "Copy", "Move", "Create", "Rename", "Select",
            "Examine", "Expunge", "Store", "Search", "Check", "Noop", "Verify", "Close",
            "Disconnect", "Logout", "Shell", "Port", "Exists", "Subscribe", "Append", "Sync",
            "Tree", "List", "Quota", "Capab", "Namespace", "Tunnel", "Forward", "Stat",
            "Mkdir", "Rmdir", "Realpath", "Symlink", "Command", "Site", "Feat", "Syst", "Size",
            "Dele", "Retr", "Uidl", "Pop", "Smtp", "Obtain", "Refresh", "Exchange", "Grant",
            "Device", "Monitor", "Stop", "Transfer", "Proxy", "Sign", "Ntlm", "Kerb", "Ocsp",
            "Crl", "Resolve", "Wake", "Dial", "Ssl", "Tls", "Convert", "Peer")


# Arguments where the defaults would be refused before the member touches the object.
OWN_ARGS = {("DtObj", "DeSerialize"): ["2001 1 28 23 58 58 1"],
            ("Socket", "BuildHttpGetRequest"): ["http://example.com/a?b"]}


def own_members(cls):
    """Calls of `cls` with simple arguments that end at once on a new object (their defaults
    name nothing to reach), whatever their names, and its simple properties, each read and
    written."""
    out = []
    for name, params in METHODS.get(cls, []):
        if not any(w in name for w in WAITING + NOT_CHANGERS + SLOW) \
                and not (cls in NETWORK and any(w in name for w in REACHING)) or name in (
                    "GetXml", "Serialize", "DeSerialize", "Cancel", "ClearSessionLog",
                    "BuildHttpGetRequest"):
            out.append((name, OWN_ARGS.get((cls, name)) or [value_for(p, a) for p, a in params]))
    for prop, ann in PROPERTIES.get(cls, []):
        if prop == "LastMethodSuccess" or any(w in prop for w in NOT_CHANGERS):
            continue
        out.append(("." + prop, []))
        out.append(("=" + prop, [value_for(prop, ann)]))
    return out


def member_loop(obj, members):
    def one():
        for name, args in members:
            if name.startswith("."):
                getattr(obj, name[1:])
            elif name.startswith("="):
                try:
                    setattr(obj, name[1:], args[0])
                except (ValueError, OverflowError):  # a value the property refuses
                    pass
            else:
                getattr(obj, name)(*args)
    return one


# Global's settings are the process's, not one object's: changed here they would reach the
# other tests of this process.
OWN_ROWS = sorted(c for c in PROPERTIES if hasattr(varnok2, c) and c != "Global")


@pytest.mark.parametrize("start", range(0, len(OWN_ROWS), BATCH),
                         ids=lambda n: "%s.." % OWN_ROWS[n])
def test_two_threads_on_one_object_calling_its_members(start):
    """Every member of every object takes the object's lock, whatever its class: two threads
    call one object's members with simple arguments (DtObj's DeSerialize beside Serialize
    tore a date, a Socket's ClearSessionLog wrote its log unlocked). Under the thread
    sanitizer a member that touches the object without its lock is reported."""
    groups = []
    for cls in OWN_ROWS[start:start + BATCH]:
        obj = quick(cls)
        members = own_members(cls)
        groups.append((cls, [("%s one" % cls, member_loop(obj, members), obj),
                             ("%s two" % cls, member_loop(obj, list(reversed(members))), obj)]))
    stuck, errors = run_batch(groups, SECONDS)
    assert not stuck, "calls still inside after their deadline:\n" + "\n".join(stuck)
    assert not errors, errors


def test_a_text_result_that_is_not_utf8_is_logged_under_the_objects_lock():
    """A text result with bytes that are not UTF-8 fails the call with a line in the object's
    log, written after the call: under the object's lock, beside other threads' calls that
    write the same log (the thread sanitizer reported the unlocked write)."""
    import threading
    import time
    b = varnok2.BinData()
    assert b.AppendEncoded("fffe61", "hex")
    deadline = time.monotonic() + SECONDS * 4
    results = []

    def calls():
        while time.monotonic() < deadline:
            results.append(b.GetString("utf-8"))
            b.GetEncoded("hex")
    threads = [threading.Thread(target=calls, daemon=True) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(GRACE + SECONDS * 4)
    assert not any(t.is_alive() for t in threads)
    assert results and set(results) == {"\ufffd\ufffda"}
