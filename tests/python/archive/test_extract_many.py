"""An extraction's files wait beside their names until the run ends, then take them together;
meanwhile none holds a descriptor, so an archive of more files than the process may open
extracts, into an empty folder and again over what the first run wrote, with no temporary
file left beside; the folders it enters and keeps open stay within that limit too."""
import io
import os
import subprocess
import sys
import tarfile
import zipfile

import pytest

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
