"""A method with an object argument never waits for the argument's lock while it holds its own.
For every method of the stub (varnok2.pyi) and each of its object parameters, one thread holds
the argument's lock for HOLD seconds (SaveLastError into a FIFO that nobody reads yet: the
object's lock stays held while the write waits for a reader), a second thread then calls the
method on a new object with that argument (it has to wait for the argument), and a third reads
a property of the caller that takes the caller's lock (DebugLogFilePath). The read returns in
well under half the hold: a method that took its own lock and then waited for the argument's
would keep the read waiting until the hold ends. After the hold the argument crosses back
(a method of its class that takes the caller's class, where the stub has one), so that under
the thread sanitizer (tools/tsan.sh) a crossed order of the two objects' locks is reported.
The rows are read from the stub, so a method added with an object parameter gets its row too.
Two argument classes have no call that waits under their lock (Hashtable, MessageSet): their
rows are left out. The methods that pump a Stream keep their own lock (see pumps()): their rows
check only that every call ends."""
import io
import os
import pathlib
import re
import select
import sys
import threading
import time
import traceback
import zipfile
import zlib

import pytest

import varnok2
from test_argument_rows import FILLS, GETTERS, HANDED_OUT, ROWS, quick
from test_crossed_methods import call, taking, SIGS

# Seconds the argument's lock is held; the caller's read must end within half of it.
HOLD = float(os.environ.get("VARNOK_HOLD_SECONDS", "2.0"))
# Seconds after the hold starts that the method is called, and after that the read is made.
LEAD = HOLD / 8
# Rows run BATCH at a time; a call may take GRACE seconds past the hold to end.
BATCH = 48
GRACE = float(os.environ.get("VARNOK_CROSS_GRACE", "10"))

PARTNERS = taking(SIGS)


def pumps():
    """(class, method) of the definitions the finder (tools/argument_locks.py --nested) still
    lists: the methods that pump a Stream under their own lock. They are kept so: a stream is a
    pipe to another thread, whose lock is a leaf (a stream takes no other object's lock) held
    only for short bookkeeping; taking both locks would hold the stream for the whole transfer
    and stall the thread on its other end. Their rows check only that the calls end."""
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "tools"))
    import argument_locks
    import gen_stubs
    out = set()
    for line in argument_locks.nested_findings(gen_stubs.ROOT):
        m = re.search(r" Cls(\w+)::(\w+)\(Cls(\w+) ", line)
        out.add((m.group(1), m.group(2), m.group(3)))
    return out


PUMPS = pumps()


# The calls that hold an object's lock while they wait on a FIFO (the object's class -> a call
# and whether it writes the FIFO): SaveLastError for the classes with a log, else a file
# writer or reader of the class's own. A Hashtable and a MessageSet have no call that waits
# under their lock, so their rows are left out (a test below names them).
HOLDERS = {
    "BinData": (lambda o, f: o.WriteFile(f), True),
    "StringBuilder": (lambda o, f: o.WriteFile(f, "utf-8", False), True),
    "SecureString": (lambda o, f: o.LoadFile(f, "utf-8"), False),
}
# The caller's read that takes its lock, for the classes without DebugLogFilePath: a property,
# or a call that only looks.
READS = {"BinData": "NumBytes", "StringBuilder": "Length", "Mailboxes": "Count",
         "MessageSet": "Count", "SFtpDir": "NumFilesAndDirs", "SecureString": "MaintainHash",
         "Hashtable": lambda o: o.Contains("k")}


def holder(cls):
    if cls in HOLDERS:
        return HOLDERS[cls]
    if hasattr(getattr(varnok2, cls), "SaveLastError"):
        return (lambda o, f: o.SaveLastError(f), True)
    return None


def read_of(obj):
    """A property read of obj that takes its lock."""
    how = READS.get(type(obj).__name__, "DebugLogFilePath")
    return (lambda: how(obj)) if callable(how) else (lambda: getattr(obj, how))


COVERED = [r for r in ROWS if holder(r[2])]


def made(cls, folder, name):
    """A new object of the rows; a stream also gets a sink file of its own in `folder`, so
    that a write into it (a pump's output, WriteBd) goes through at once instead of waiting
    for a sink to be attached. That wait is a fixed number of short sleeps, which a loaded
    machine stretches past the rows' deadline."""
    obj = quick(cls)
    if cls == "Stream":
        obj.SinkFile = os.path.join(folder, name + ".sink")
    return obj


class Hold:
    """The lock of `obj` held by a thread inside a call that waits on a FIFO until release()."""

    def __init__(self, obj, fifo):
        self.fifo = fifo
        os.mkfifo(fifo)
        fn, self.writes = holder(type(obj).__name__)
        self.thread = threading.Thread(target=fn, args=(obj, fifo), daemon=True,
                                       name="hold %s" % type(obj).__name__)
        self.thread.start()

    def release(self, deadline):
        """Opens the FIFO's other end: a waiting write goes through (and is drained), a waiting
        read gets an empty file."""
        if not self.writes:
            while self.thread.is_alive() and time.monotonic() < deadline:
                try:
                    os.close(os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK))
                except OSError:  # the reader has not opened it yet
                    time.sleep(0.005)
                    continue
                self.thread.join(0.05)
            self.thread.join(max(0, deadline - time.monotonic()))
            return
        fd = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            while self.thread.is_alive() and time.monotonic() < deadline:
                if select.select([fd], [], [], 0.05)[0] and not os.read(fd, 65536):
                    time.sleep(0.005)  # the writer has not opened it yet
        finally:
            os.close(fd)
        self.thread.join(max(0, deadline - time.monotonic()))


class Row:
    """One method and parameter: the held argument, the caller and the timed read."""

    def __init__(self, sig, index, arg_cls, folder):
        self.label = "%r(%s) with a held %s" % (sig, sig.params[index][0], arg_cls)
        self.shared = made(arg_cls, folder, "%s.%d.argument" % (sig, index))
        self.caller = made(sig.cls, folder, "%s.%d.caller" % (sig, index))
        self.method = call(sig, self.caller, {index: self.shared})
        self.hold = Hold(self.shared, os.path.join(folder, "%s.%d.fifo" % (sig, index)))
        self.partners = PARTNERS.get((arg_cls, sig.cls), [])
        self.pump = (sig.cls, sig.name, arg_cls) in PUMPS
        self.read_seconds = None
        self.errors = []

    def start_call(self):
        self.call_thread = self._thread("call %s" % self.label, self.method)

    def start_read(self):
        read_caller = read_of(self.caller)

        def read():
            t0 = time.monotonic()
            read_caller()
            self.read_seconds = time.monotonic() - t0
        self.read_thread = self._thread("read", read)

    def cross_back(self):
        """The argument's own calls that take the caller's class, each once."""
        def back():
            for p in self.partners:
                for j in p.objects():
                    if p.params[j][2][0] == type(self.caller).__name__:
                        call(p, self.shared, {j: self.caller})()
        self.back_thread = self._thread("back", back)

    def _thread(self, name, fn):
        def run():
            try:
                fn()
            except Exception as e:  # noqa: BLE001 - handed to the test thread
                self.errors.append("%s: %r" % (name, e))
        t = threading.Thread(target=run, daemon=True, name=name)
        t.start()
        return t

    def threads(self):
        return [t for t in (self.hold.thread, getattr(self, "call_thread", None),
                            getattr(self, "read_thread", None),
                            getattr(self, "back_thread", None)) if t]


class MemberRow(Row):
    """A row whose argument is a collection, with one of the members it hands out as its own
    held instead: that member locks as the collection, so the method waits for the holder,
    and must wait holding nothing of its own (MailMan.SendBundle beside a held e-mail of the
    bundle)."""

    def __init__(self, sig, index, arg_cls, folder, getter):
        self.label = "%r(%s) with a held member of its %s (%s)" % (sig, sig.params[index][0],
                                                                   arg_cls, getter)
        self.shared = FILLS[arg_cls](None)
        self.member = getattr(self.shared, getter)(0)
        self.caller = made(sig.cls, folder, "%s.%d.member-caller" % (sig, index))
        self.method = call(sig, self.caller, {index: self.shared})
        self.hold = Hold(self.member, os.path.join(folder, "%s.%d.member.fifo" % (sig, index)))
        self.partners = []
        self.pump = (sig.cls, sig.name, arg_cls) in PUMPS
        self.read_seconds = None
        self.errors = []


# The rows over a collection that hands out its own members, with a member held.
OWN_GETTERS = {c: g for c, g, _ in GETTERS if HANDED_OUT[(c, g)] == "own"}
MEMBER_COVERED = [(s, i, c, g) for s, i, c, _ in ROWS if c in OWN_GETTERS
                  for g in [OWN_GETTERS[c]]]


def stacks(threads):
    frames = sys._current_frames()
    return "".join("  thread %s:\n%s" % (t.name, "".join(traceback.format_stack(
        frames[t.ident])) if t.ident in frames else "") for t in threads if t.is_alive())


def run_rows(batch, folder, make=None):
    """Runs the rows of `batch` (made by `make(row, folder)` when given, else as Row)."""
    rows = [make(r, folder) if make else Row(r[0], r[1], r[2], folder) for r in batch]
    started = time.monotonic()
    time.sleep(LEAD)
    for r in rows:
        r.start_call()
    time.sleep(LEAD)
    for r in rows:
        r.start_read()
    time.sleep(max(0, started + HOLD - time.monotonic()))
    bound = time.monotonic() + GRACE
    for r in rows:
        r.hold.release(bound)
    for r in rows:
        r.call_thread.join(max(0, bound - time.monotonic()))
        r.read_thread.join(max(0, bound - time.monotonic()))
        r.cross_back()
    for r in rows:
        r.back_thread.join(max(0, bound - time.monotonic()))
    return rows


@pytest.fixture(autouse=True)
def private_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


def test_the_hold_keeps_the_arguments_own_readers_waiting(tmp_path):
    """The far end's wait is real for every argument class of the rows: while the FIFO has no
    reader, a property read of the held object itself waits for the hold (so a caller that
    waited for it under its own lock would keep its own readers waiting as long)."""
    held = []
    for cls in sorted({c for _, _, c, _ in COVERED}):
        obj = quick(cls)
        held.append((cls, obj, Hold(obj, str(tmp_path / ("%s.fifo" % cls)))))
    time.sleep(LEAD)
    readers = []
    for cls, obj, _ in held:
        t = threading.Thread(target=read_of(obj), daemon=True)
        t.start()
        readers.append(t)
    time.sleep(HOLD / 2)
    not_held = [cls for (cls, _, _), t in zip(held, readers) if not t.is_alive()]
    bound = time.monotonic() + GRACE
    for _, _, hold in held:
        hold.release(bound)
    for t in readers:
        t.join(max(0, bound - time.monotonic()))
    assert not not_held, "reads that did not wait for the hold: %s" % not_held
    assert not any(t.is_alive() for t in readers)
    assert not any(h.thread.is_alive() for _, _, h in held)


def test_the_only_waits_under_an_own_lock_left_are_stream_pumps():
    assert PUMPS and {a for _, _, a in PUMPS} == {"Stream"}
    rows = {(s.cls, s.name, c) for s, _, c, _ in ROWS}
    assert PUMPS <= rows


def test_only_arguments_without_a_waiting_call_are_left_out():
    assert {c for _, _, c, _ in ROWS if not holder(c)} == {"Hashtable", "MessageSet"}


def check_rows(rows):
    """Every call ended, no caller's read waited for the hold (a kept pump aside), no thread
    raised."""
    stuck = ["%s\n%s" % (r.label, stacks(r.threads())) for r in rows
             if any(t.is_alive() for t in r.threads())]
    assert not stuck, "calls still inside after their deadline:\n" + "\n".join(stuck)
    slow = ["%s: the caller's read took %s s of a %.1f s hold" % (r.label, r.read_seconds, HOLD)
            for r in rows if not r.pump and (r.read_seconds is None or r.read_seconds >= HOLD / 2)]
    assert not slow, "\n".join(slow)
    errors = [e for r in rows for e in r.errors]
    assert not errors, errors


@pytest.mark.parametrize("start", range(0, len(COVERED), BATCH),
                         ids=lambda n: "%s.." % COVERED[n][0])
def test_a_caller_stays_readable_while_its_argument_is_held(start, tmp_path):
    rows = run_rows(COVERED[start:start + BATCH], str(tmp_path))
    check_rows(rows)


def own_and_repeated_rows():
    """(sig, positions, kind): every method with a parameter of its own class (given the
    object itself), and every method with two parameters of one class (given one object for
    all of them)."""
    out = []
    for s in SIGS:
        by_class = {}
        for i in s.objects():
            by_class.setdefault(s.params[i][2][0], []).append(i)
        for cls, positions in sorted(by_class.items()):
            if cls == s.cls:
                out.append((s, positions, "itself"))
            elif len(positions) > 1:
                out.append((s, positions, "one %s twice" % cls))
    return out


def test_a_method_given_its_own_object_or_one_object_twice_ends(tmp_path):
    """The pair and set locks enter one lock once when it is named twice (x.M(x),
    FileAccess.SetFileTimes(p, dt, dt, dt)): every such call ends, from one thread each."""
    rows = own_and_repeated_rows()
    assert any(k == "itself" for _, _, k in rows) and any(k != "itself" for _, _, k in rows)
    runs = []
    for n, (sig, positions, kind) in enumerate(rows):
        obj = made(sig.cls, str(tmp_path), "own%d" % n)
        arg = obj if kind == "itself" else made(sig.params[positions[0]][2][0], str(tmp_path),
                                                "arg%d" % n)
        errors = []

        def run(fn=call(sig, obj, {i: arg for i in positions}), errors=errors):
            try:
                fn()
            except Exception as e:  # noqa: BLE001 - handed to the test thread
                errors.append(repr(e))
        t = threading.Thread(target=run, daemon=True, name="%r %s" % (sig, kind))
        t.start()
        runs.append((t, errors))
    bound = time.monotonic() + GRACE
    for t, _ in runs:
        t.join(max(0, bound - time.monotonic()))
    stuck = [t.name for t, _ in runs if t.is_alive()]
    assert not stuck, "calls still inside after their deadline:\n%s\n%s" % (
        "\n".join(stuck), stacks([t for t, _ in runs]))
    errors = ["%s: %s" % (t.name, e) for t, errs in runs for e in errs]
    assert not errors, errors


def test_two_kept_pumps_meet_through_a_pipe(tmp_path):
    """The kept pumps work together through a pipe of streams: a ZipEntry unzips into a
    stream whose sink feeds a second stream, which a Compression object compresses on
    another thread, while a third thread keeps reading both streams. Both pumps end, and
    the output inflates to the entry's bytes (under tools/tsan.sh no order of the four
    objects' locks crosses)."""
    data = os.urandom(150_000) * 4
    packed = io.BytesIO()
    with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("d.bin", data)
    z = varnok2.Zip()
    assert z.OpenFromMemory(memoryview(packed.getvalue()))
    entry = z.FirstEntry()
    into, out = varnok2.Stream(), varnok2.Stream()
    assert into.SetSinkStream(out)
    out.SinkFile = str(tmp_path / "out.deflate")
    c = varnok2.Compression()
    c.Algorithm = "deflate"
    results, done = {}, threading.Event()

    def read_both():
        while not done.is_set():
            into.NumSent, out.NumReceived, out.EndOfStream

    def unzip():
        results["unzip"] = entry.UnzipToStream(into)

    def compress():
        results["compress"] = c.CompressStream(out)

    threads = [threading.Thread(target=f, daemon=True) for f in (unzip, compress, read_both)]
    for t in threads:
        t.start()
    bound = time.monotonic() + GRACE
    for t in threads[:2]:
        t.join(max(0, bound - time.monotonic()))
    done.set()
    threads[2].join(GRACE)
    assert not any(t.is_alive() for t in threads), stacks(threads)
    assert results == {"unzip": True, "compress": True}, c.LastErrorText
    assert zlib.decompress((tmp_path / "out.deflate").read_bytes(), -15) == data


def test_a_caller_stays_readable_while_a_member_of_its_collection_argument_is_held(tmp_path):
    """A collection's member handed out as its own (a bundle's e-mail) locks as the collection:
    a method given the collection while another thread holds that member waits for it with
    none of its own lock held, so its caller's read returns at once."""
    assert MEMBER_COVERED
    rows = run_rows(MEMBER_COVERED, str(tmp_path),
                    make=lambda r, folder: MemberRow(r[0], r[1], r[2], folder, r[3]))
    check_rows(rows)
