"""An extraction's files wait beside their names until the run ends, then take them together;
meanwhile none holds a descriptor, so an archive of more files than the process may open
extracts, into an empty folder and again over what the first run wrote, with no temporary
file left beside; the folders it enters and keeps open stay within that limit too."""
import io
import resource
import shutil
import struct
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time
import zipfile

import pytest
import varnok2

CHILD = """
import resource, sys
import varnok2
kind, archive, out = sys.argv[1:4]
resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
for run in ("fresh", "over the first"):
    if kind == "zip":
        o = varnok2.Zip()
        ok = o.OpenZip(archive) and o.Unzip(out) == int(sys.argv[4])
    else:
        o = varnok2.Tar()
        o.UntarFromDir = out
        ok = o.Untar(archive) == int(sys.argv[4])
    if not ok:
        sys.exit(run + ": " + o.LastErrorText[-3000:])
"""

N = 300
# Where the files go: five folders; or 150 folders three deep, the entries going round them, so
# the run meets more folders than the process may hold open and comes back to each.
SHAPES = {"5 folders": lambda i: "d%d/" % (i % 5),
          "150 folders 3 deep": lambda i: "a%d/b%d/c%d/" % (i % 3, i % 5, i % 150)}


def files(seed, shape="5 folders"):
    return {SHAPES[shape](i) + "f%03d.txt" % i: b"%d:%d " % (seed, i) * (1 + i % 40)
            for i in range(N)}


def make_zip(path, content):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for n, data in content.items():
            zf.writestr(n, data)


def make_tar(path, content):
    with tarfile.open(path, "w") as tf:
        for n, data in content.items():
            info = tarfile.TarInfo(n)
            info.size = len(data)
            tf.addfile(info, io.BytesIO(data))


@pytest.mark.parametrize("shape", sorted(SHAPES))
@pytest.mark.parametrize("kind,make", [("zip", make_zip), ("tar", make_tar)])
def test_more_files_than_open_files_allowed(tmp_path, kind, make, shape):
    content = files(7, shape)
    archive = tmp_path / ("a." + kind)
    make(archive, content)
    out = tmp_path / "out"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", CHILD, kind, str(archive), str(out), str(N)],
                           env=env, capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    got = {}
    for d, _, names in os.walk(out):
        for n in names:
            p = os.path.join(d, n)
            got[os.path.relpath(p, out)] = open(p, "rb").read()
    assert got == content


# u::rw- u:4321:r-- g::r-- m::r-- o::--- as system.posix_acl_access holds it
ACL = struct.pack("<I", 2) + b"".join(
    struct.pack("<HHI", *e) for e in [(0x01, 6, 0xFFFFFFFF), (0x02, 4, 4321),
                                      (0x04, 4, 0xFFFFFFFF), (0x10, 4, 0xFFFFFFFF),
                                      (0x20, 0, 0xFFFFFFFF)])

def attribute(path, name):
    try:
        return os.getxattr(path, name)
    except OSError:
        return None


KEEP_CHILD = """
import os, resource, sys
import varnok2
kind, archive, out, soft, held = sys.argv[1:6]
resource.setrlimit(resource.RLIMIT_NOFILE, (int(soft), resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
# Descriptors the rest of the program holds meanwhile.
hold = [os.open("/dev/null", os.O_RDONLY) for _ in range(int(held))]
if kind == "zip":
    o = varnok2.Zip()
    ok = o.OpenZip(archive) and o.Unzip(out) == 300
else:
    o = varnok2.Tar()
    o.UntarFromDir = out
    ok = o.Untar(archive) == 300
print("T" if ok else "F")
print(o.LastErrorText[-2000:])
"""


def without_proc():
    """The command prefix that runs a child where /proc is not mounted (a sandbox), so that the
    open descriptors are counted another way: a mount namespace of its own with an empty folder
    over /proc."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("hiding /proc takes root and unshare")
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the preloaded sanitizer runtime reads /proc")
    wrap = ["unshare", "-m", "--propagation", "private", "sh", "-c",
            'mount -t tmpfs none /proc && test ! -e /proc/self/fd && exec "$0" "$@"']
    if subprocess.run(wrap + ["true"], capture_output=True).returncode != 0:
        pytest.skip("no mount namespace of its own can be made here")
    return wrap


# A run over more folders than the descriptors left would allow its caches: every file it
# replaces keeps the old one's ACL and user attribute, or the run fails and says so; it never
# says done with them dropped.
@pytest.mark.parametrize("soft,held", [(64, 0), (1024, 800), (1024, 960), (64, 50), (64, 56)],
                         ids=["limit 64", "800 held of 1024", "960 held of 1024", "50 held of 64",
                              "56 held of 64"])
@pytest.mark.parametrize("proc", ["proc", "no proc"])
@pytest.mark.parametrize("kind,make", [("zip", make_zip), ("tar", make_tar)])
def test_replaced_files_keep_acl_and_attributes_past_the_descriptor_limit(tmp_path, kind, make,
                                                                          proc, soft, held):
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < soft:
        pytest.skip("the hard descriptor limit is below %d" % soft)
    wrap = without_proc() if proc == "no proc" else []
    if held > soft // 2 and "libasan" in os.environ.get("LD_PRELOAD", ""):
        # The sanitizer's checks open a pipe to test memory before they read it: with a few
        # descriptors left they fail and report sound objects as broken.
        pytest.skip("the preloaded sanitizer runtime needs descriptors of its own")
    content = {"d%03d/f.txt" % i: b"new %d\n" % i for i in range(300)}
    out = tmp_path / "out"
    for name in content:
        p = out / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(b"old\n")
        try:
            os.setxattr(p, "system.posix_acl_access", ACL)
            os.setxattr(p, "user.tag", b"kept")
        except OSError as e:
            pytest.skip("the file system keeps no ACL or user attribute: %s" % e)
    archive = tmp_path / ("a." + kind)
    make(archive, content)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run(wrap + [sys.executable, "-c", KEEP_CHILD, kind, str(archive), str(out),
                                   str(soft), str(held)],
                           env=env, capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    ok = child.stdout.startswith("T")
    dropped = []
    for name, data in content.items():
        p = out / name
        if p.read_bytes() != data:
            continue  # not replaced: only allowed when the run failed
        if attribute(p, "system.posix_acl_access") != ACL or attribute(p, "user.tag") != b"kept":
            dropped.append(name)
    assert not dropped, (len(dropped), dropped[:3], child.stdout)
    # With almost nothing left the run may fail, but says why; with as many left as a limit of
    # 64 gives, it succeeds, whether or not /proc shows what is open.
    assert ok or (soft - held < 64 and "EMFILE" in child.stdout), child.stdout


# Without /proc the descriptors are counted by looking at their numbers: a run looks at as many
# under a high limit as under a modest one (a service's limit is often 1,048,576), not at every
# number below the limit, so an extraction costs the same whatever the limit.
@pytest.mark.skipif(not shutil.which("strace"), reason="strace is not installed")
@pytest.mark.parametrize("kind,make", [("zip", make_zip), ("tar", make_tar)])
def test_counting_descriptors_without_proc_costs_the_same_under_a_high_limit(tmp_path, kind,
                                                                              make):
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    modest, high = 8192, min(hard, 1 << 20)
    if high < 2 * modest:
        pytest.skip("the hard descriptor limit is below %d" % (2 * modest))
    wrap = without_proc()
    archive = tmp_path / ("a." + kind)
    make(archive, {"d%d/f.txt" % i: b"%d\n" % i for i in range(20)})
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    looked = {}
    for soft in (modest, high):
        out, trace = tmp_path / ("out%d" % soft), tmp_path / ("poll%d" % soft)
        child = subprocess.run(["strace", "-f", "-qq", "-e", "trace=poll", "-o", str(trace)] +
                               wrap + [sys.executable, "-c", KEEP_CHILD.replace("300", "20"),
                                       kind, str(archive), str(out), str(soft), "0"],
                               env=env, capture_output=True, text=True, timeout=120)
        assert child.returncode == 0 and child.stdout.startswith("T"), (child.stdout,
                                                                       child.stderr)
        # The numbers each poll() was given: its second argument.
        looked[soft] = sum(int(m.group(1)) for m in
                           re.finditer(r"poll\(\[.*?\], (\d+),", trace.read_text()))
    assert looked[modest] > 0, "no poll() seen: the count was not made by a sweep"
    assert looked[high] == looked[modest], looked


def mixed_members():
    # name, bytes, mode, mtime: modes an open's umask would change, an empty file, set-id bits.
    return [("plain.txt", b"plain" * 50, 0o644, 1600000000),
            ("private.key", b"secret", 0o600, 1600000100),
            ("tool.sh", b"#!/bin/sh\n", 0o755, 1600000200),
            ("empty", b"", 0o644, 1600000300),
            ("setid", b"x", 0o4755, 1600000400),
            ("sub/inner.txt", b"inner", 0o640, 1600000500)]


def mixed_zip(path, cut=None):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode, mtime in mixed_members():
            info = zipfile.ZipInfo(name, date_time=time.localtime(mtime)[:6])
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    if cut:
        # The stored CRC-32 of `cut`, in its local header and the central directory.
        crc = zipfile.ZipFile(path).getinfo(cut).CRC.to_bytes(4, "little")
        blob = open(path, "rb").read()
        open(path, "wb").write(blob.replace(crc, bytes([crc[0] ^ 1]) + crc[1:]))


def mixed_tar(path, cut=None):
    buf = io.BytesIO()
    members = mixed_members()
    if cut:
        members = [m for m in members if m[0] != cut] + [m for m in members if m[0] == cut]
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as t:
        for name, data, mode, mtime in members:
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(data), mode, mtime
            t.addfile(info, io.BytesIO(data))
    blob = buf.getvalue()
    if cut:
        # Ends inside the last member's data.
        with tarfile.open(fileobj=io.BytesIO(blob)) as t:
            blob = blob[:t.getmember(cut).offset_data + 3]
    open(path, "wb").write(blob)


def extract(kind, archive, out):
    if kind == "zip":
        o = varnok2.Zip()
        assert o.OpenZip(archive), o.LastErrorText
        return o.Unzip(out), o
    o = varnok2.Tar()
    o.UntarFromDir = out
    return o.Untar(archive), o


def seen(root):
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            st = os.lstat(p)
            out[os.path.relpath(p, root)] = (open(p, "rb").read(), st.st_mode, st.st_uid,
                                             st.st_gid, int(st.st_mtime))
    return out


# A root the call makes itself, and a folder it makes in a root that stood, held nothing at any
# name when it began, and their files are made there at their own names; what the user gets is
# what the same archive gives where the folders stood (each file waiting beside its name): the
# same bytes, modes, owners and times, under any umask, and a member that fails leaves no file
# of its own at its name, the others whole.
@pytest.mark.parametrize("umask", [0o022, 0o077])
@pytest.mark.parametrize("cut", [None, "private.key"])
@pytest.mark.parametrize("kind,make", [("zip", mixed_zip), ("tar", mixed_tar)])
def test_a_root_the_call_makes_gets_what_a_standing_root_gets(tmp_path, kind, make, cut, umask):
    archive = str(tmp_path / ("a." + kind))
    make(archive, cut)
    made, stood = str(tmp_path / "made"), str(tmp_path / "stood")
    # Its folder "sub" stood too: the files there wait beside their names.
    with_folders = str(tmp_path / "with folders")
    os.mkdir(stood)
    os.makedirs(os.path.join(with_folders, "sub"))
    old = os.umask(umask)
    try:
        got_made, o_made = extract(kind, archive, made)
        got_stood, o_stood = extract(kind, archive, stood)
        got_folders, o_folders = extract(kind, archive, with_folders)
    finally:
        os.umask(old)
    assert got_made == got_stood == got_folders, o_made.LastErrorText + o_stood.LastErrorText
    assert seen(made) == seen(stood) == seen(with_folders)
    names = set(seen(made))
    if cut:
        assert cut not in names, o_made.LastErrorText
    assert names >= {m[0] for m in mixed_members()} - {cut}, o_made.LastErrorText
    assert [n for n in os.listdir(made) if n.startswith(".")] == []


ZONE_CHILD = """
import sys, varnok2
o = varnok2.Zip()
ok = o.OpenZip(sys.argv[1]) and o.Unzip(sys.argv[2]) == int(sys.argv[3])
sys.exit(0 if ok else o.LastErrorText[-3000:])
"""


# A member's time is local (a DOS date and time). Its conversion looks at the zone file once per
# hour of the times, not once per member: many members of one hour cost what a few do.
@pytest.mark.skipif(not shutil.which("strace"), reason="needs strace")
def test_member_times_of_one_hour_look_at_the_zone_file_once(tmp_path):
    looks = {}
    # TZ unset: the zone comes from /etc/localtime, which the runtime looks at again each time.
    env = {k: v for k, v in os.environ.items() if k != "TZ"}
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    for n in (5, 200):
        archive = tmp_path / ("%d.zip" % n)
        with zipfile.ZipFile(archive, "w") as z:
            for i in range(n):
                z.writestr(zipfile.ZipInfo("f%03d" % i, date_time=(2024, 6, 15, 12, i % 60, 2 * (i % 30))),
                           b"x")
        trace = tmp_path / ("%d.trace" % n)
        r = subprocess.run(["strace", "-f", "-qq", "-o", str(trace), "-e", "trace=%file",
                            sys.executable, "-c", ZONE_CHILD, str(archive),
                            str(tmp_path / ("out%d" % n)), str(n)],
                           env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 0 and "ptrace" in r.stderr:
            pytest.skip("strace may not trace here: " + r.stderr.strip())
        assert r.returncode == 0, r.stderr[-3000:]
        looks[n] = trace.read_text().count("/etc/localtime")
    assert looks[200] <= looks[5], looks


FRESH_CHILD = """
import sys
import varnok2
kind, archive, out, count = sys.argv[1:5]
if kind == "zip":
    o = varnok2.Zip()
    ok = o.OpenZip(archive) and o.Unzip(out) == int(count)
else:
    o = varnok2.Tar()
    o.UntarFromDir = out
    ok = o.Untar(archive) == int(count)
print("T" if ok else o.LastErrorText[-3000:])
"""


# A fresh extract into an empty folder makes every folder below it itself, so nothing stood at
# any name there: each file is made at its name, none is written beside it and renamed, and the
# folder a file goes to is looked at where it stands once for that file, at any depth. (Written
# beside and renamed, each file cost a rename and a second look at its folder.)
@pytest.mark.skipif(not shutil.which("strace"), reason="strace is not installed")
@pytest.mark.parametrize("depth", [1, 8])
@pytest.mark.parametrize("kind,make", [("zip", make_zip), ("tar", make_tar)])
def test_a_fresh_extract_makes_each_file_at_its_name_in_folders_it_made(tmp_path, kind, make,
                                                                        depth):
    count = 200
    above = "".join("p%d/" % k for k in range(depth - 1))
    content = {above + "d%d/f%03d.txt" % (i % 10, i): b"%d " % i * 30 for i in range(count)}
    archive = tmp_path / ("a." + kind)
    make(archive, content)
    out, trace = tmp_path / "out", tmp_path / "trace"
    out.mkdir()
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run(["strace", "-f", "-qq", "-e", "trace=rename,renameat,renameat2,readlink",
                            "-o", str(trace), sys.executable, "-c", FRESH_CHILD, kind,
                            str(archive), str(out), str(count)],
                           env=env, capture_output=True, text=True, timeout=120)
    assert child.returncode == 0 and child.stdout.startswith("T"), (child.stdout, child.stderr)
    for name, data in content.items():
        assert (out / name).read_bytes() == data
    calls = trace.read_text().splitlines()
    renames = [c for c in calls if "rename" in c]
    assert renames == [], renames[:3]
    # One look a file, and a few per folder for the walk that made it (one a level above it).
    folders = 10 + depth - 1
    looks = len([c for c in calls if "readlink(\"/proc/self/fd/" in c])
    assert looks <= count + folders * (depth + 3), looks
