"""A power cut right after a tree writer returns: every file it replaced holds exactly its old
bytes or its new ones, and every name it made holds its new bytes or nothing. The tree lies on
a small ext4 file system on a loop device (loop_ext4.py, as root), mounted with the default
options and with noauto_da_alloc (no allocation forced at a rename over a file, so a rename
can reach the journal before the bytes it names); the cut is EXT4_IOC_SHUTDOWN without a
journal flush, either at once or after another file's fsync (which commits the journal's
running transaction, the writer's renames in it, as any other process's fsync would); the file
system is then mounted again, replaying its journal, and the tree read back."""
import email.encoders
import io
import os
import tarfile
import zipfile
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

import pytest

import loop_ext4
import varnok2

pytestmark = pytest.mark.skipif(loop_ext4.why_not() is not None,
                                reason=loop_ext4.why_not() or "")

REPLACED = 150
MADE = 30


def tree(seed):
    """Names below a few folders; sizes from 1 byte to 48 KiB, different in the two trees, so a
    file cut short or left empty is told apart from either."""
    out = {}
    for i in range(REPLACED + MADE):
        size = 1 + (i * 7919 + seed * 104729) % (48 << 10)
        out["d%d/s%d/f%03d.bin" % (i % 4, i % 3, i)] = bytes([seed]) * 16 + os.urandom(size)
    return out


def old_and_new():
    new = tree(2)
    old = dict(list(tree(1).items())[:REPLACED])
    return old, new


def by_zip(new, work, dest):
    path = os.path.join(work, "new.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for n, data in new.items():
            zf.writestr(n, data)
    z = varnok2.Zip()
    assert z.OpenZip(path), z.LastErrorText
    assert z.Unzip(dest) == len(new), z.LastErrorText


def by_tar(new, work, dest):
    path = os.path.join(work, "new.tar")
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tf:
        for n, data in new.items():
            info = tarfile.TarInfo(n)
            info.size = len(data)
            info.mtime = 1_700_000_000
            tf.addfile(info, io.BytesIO(data))
    t = varnok2.Tar()
    t.UntarFromDir = dest
    assert t.Untar(path) >= len(new), t.LastErrorText


def by_mht(new, work, dest):
    msg = MIMEMultipart("related")
    msg.attach(MIMEText("<p>tree</p>", "html"))
    for n, data in new.items():
        p = MIMEBase("application", "octet-stream")
        p.set_payload(data)
        email.encoders.encode_base64(p)
        p["Content-Location"] = n
        msg.attach(p)
    m = varnok2.Mht()
    m.UnpackDirect = True
    assert m.UnpackMHTString(msg.as_string(), dest, "index.html", ""), m.LastErrorText


@pytest.mark.parametrize("writer", [by_zip, by_tar, by_mht], ids=["Zip.Unzip", "Tar.Untar",
                                                                   "Mht.UnpackMHT"])
@pytest.mark.parametrize("options", ["", "noauto_da_alloc"], ids=["default", "noauto_da_alloc"])
@pytest.mark.parametrize("commit", [False, True], ids=["cut-at-once", "cut-after-a-commit"])
def test_power_cut_leaves_old_or_new(tmp_path, writer, options, commit):
    old, new = old_and_new()
    counts, bad = loop_ext4.cut_after_writing(str(tmp_path), options, commit, old, new,
                                              lambda dest: writer(new, str(tmp_path), dest))
    print("%s %s %s: %s" % (writer.__name__, options or "default", commit, counts))
    assert not bad, (counts, bad[:10])
    if commit:
        # The commit took the renames to the journal: every name has its new bytes.
        assert counts["new"] == len(new), counts
