"""Hostile PDF files (tests/fixtures/pdf/make_hostile.py): each load, signature check and fetch
of every object ends within a second, under 200 MB of memory and on a 256 KiB thread stack,
with the reason in the log. Times are CPU times, so that a loaded machine does not fail them."""
import json
import os
import subprocess
import sys

import pytest

import pdf_helpers as h

sys.path.insert(0, os.path.join(h.ROOT, "tests", "fixtures", "pdf"))
import make_hostile  # noqa: E402

CHILD = r"""
import json, resource, sys, threading, time
sys.path.insert(0, sys.argv[1])
import varnok2
threading.stack_size(256 * 1024)
out = {}
def work():
    data = open(sys.argv[2], "rb").read()
    p = varnok2.Pdf()
    secs = []
    t = time.thread_time()
    bd = varnok2.BinData()
    bd.AppendBinary(memoryview(data))
    out["loadBd"] = p.LoadBd(bd)
    log = p.LastErrorText
    secs.append(time.thread_time() - t)
    t = time.thread_time()
    out["loadFile"] = p.LoadFile(sys.argv[2])
    log += p.LastErrorText
    secs.append(time.thread_time() - t)
    for i in range(p.NumSignatures):
        t = time.thread_time()
        j = varnok2.JsonObject()
        out["verified"] = p.VerifySignature(i, j)
        log += p.LastErrorText
        secs.append(time.thread_time() - t)
    out["secs"] = max(secs)
    out["log"] = log
th = threading.Thread(target=work)
th.start()
th.join()
# VmHWM is this process image's own peak; ru_maxrss would count the forked parent's pages.
out["rssKiB"] = int([l.split()[1] for l in open("/proc/self/status") if l.startswith("VmHWM")][0])
print(json.dumps(out))
"""

# The reason each file's log must give (None: only the bounds are checked).
EXPECT = {
    "objstm-bomb": "exceeds 64 MiB",
    "xref-stream-bomb": "Did not find object number",
    "length-too-long": None,
    "length-too-short": None,
    "length-2pow32-1": None,
    "length-minus-1": None,
    "length-self": None,
    "length-in-objstm": None,
    "prev-loop": "already read",
    "xref-stream-chain-60": "pdfParseError: 2859",
    "nested-arrays": "nested too deeply",
    "nested-dicts": "nested too deeply",
    "nested-in-objstm": None,
    "nested-signature": "nested too deeply",
    "objnum-2pow32": None,
    "generation-70000": "out of range",
    "size-2pow31": None,
    "index-4000000000": "/Index pair is out of range",
    "w-1-9-1": "/W field width",
    "page-tree-cycle": "walked once",
    "page-tree-dag": "walked once",
}


# Under the sanitizers (tools/sanitize.sh preloads the ASan runtime) work is several times slower
# and the shadow memory counts as resident: the bounds widen there.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
CPU_SECS = 10.0 if SANITIZED else 1.0
RSS_KIB = 4 << 20 if SANITIZED else 200 * 1024


@pytest.fixture(scope="module")
def hostile(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("hostile"))
    make_hostile.main(d)
    return d


# Runs argv[1:] on a 256 KiB stack and prints its exit code, CPU seconds and peak RSS (KiB).
WAIT_CHILD = r"""
import json, os, resource, sys
pid = os.fork()
if pid == 0:
    resource.setrlimit(resource.RLIMIT_STACK, (256 * 1024, 256 * 1024))
    fd = os.open(os.devnull, os.O_RDWR)
    os.dup2(fd, 1)
    os.dup2(fd, 2)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(json.dumps({"code": os.waitstatus_to_exitcode(status), "cpu": usage.ru_utime + usage.ru_stime,
                  "maxrss": usage.ru_maxrss}))
"""


@pytest.mark.parametrize("name", sorted(EXPECT))
def test_hostile_file_is_bounded(hostile, name):
    path = os.path.join(hostile, name + ".pdf")
    r = subprocess.run([sys.executable, "-c", CHILD, os.path.join(h.BUILD, "python"), path], capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == 0, r.stderr[-2000:]
    out = json.loads(r.stdout)
    assert out["secs"] < CPU_SECS, out["secs"]
    assert out["rssKiB"] < RSS_KIB
    if EXPECT[name]:
        assert EXPECT[name] in out["log"], out["log"][-3000:]
    if name.startswith("page-tree"):
        assert out["loadBd"]
    # Every object fetched and decoded by pdf_dump, on a 256 KiB stack.
    if os.path.exists(h.PDF_DUMP):
        # Started from a small Python process, so that its ru_maxrss is its own and not the
        # test process's pages copied at the fork.
        r = subprocess.run([sys.executable, "-c", WAIT_CHILD, h.PDF_DUMP, path], capture_output=True, text=True,
                           timeout=60)
        usage = json.loads(r.stdout)
        assert usage["cpu"] < CPU_SECS
        assert usage["code"] in (0, 1)  # 1: a load or fetch failed, with its reason
        assert usage["maxrss"] < RSS_KIB
