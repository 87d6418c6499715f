"""Members whose integer result is also their status: -1 leaves
LastMethodSuccess False, any other value True. Integer answers that are not a
status (an index, a value looked up) leave LastMethodSuccess as it was."""
import io
import zipfile

import pytest
import varnok2


def mv(b):
    return memoryview(b)


def small_zip():
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr("a/b.txt", "hello")
    return b.getvalue()


def zip_unzip(tmp_path, into_file, method):
    z = varnok2.Zip()
    assert z.OpenFromMemory(mv(small_zip()))
    target = tmp_path / "out"
    if into_file:
        target.write_bytes(b"a file, not a directory")
    return z, getattr(z, method)(str(target))


@pytest.mark.parametrize("method", ["Unzip", "UnzipInto", "UnzipNewer"])
def test_zip_unzip_status(tmp_path, method):
    z, n = zip_unzip(tmp_path, True, method)
    assert n == -1 and not z.LastMethodSuccess
    assert "Failed." in z.LastErrorText
    (tmp_path / "out").unlink()
    z, n = zip_unzip(tmp_path, False, method)
    assert n >= 1 and z.LastMethodSuccess


def test_zip_unzip_matching_status(tmp_path):
    z = varnok2.Zip()
    assert z.OpenFromMemory(mv(small_zip()))
    (tmp_path / "f").write_bytes(b"x")
    for method in ("UnzipMatching", "UnzipMatchingInto"):
        assert getattr(z, method)(str(tmp_path / "f"), "*.txt", False) == -1
        assert not z.LastMethodSuccess
        assert getattr(z, method)(str(tmp_path / method), "*.txt", False) == 1
        assert z.LastMethodSuccess


def test_tar_untar_status(tmp_path):
    t = varnok2.Tar()
    assert t.UntarFromMemory(mv(b"\x01" * 1024)) == -1 and not t.LastMethodSuccess
    assert t.Untar(str(tmp_path / "missing.tar")) == -1 and not t.LastMethodSuccess
    # An empty archive: two zero blocks, nothing to extract, a success.
    assert t.UntarFromMemory(mv(bytes(1024))) == 0 and t.LastMethodSuccess


def test_other_status_counts(tmp_path):
    path = tmp_path / "f.txt"
    path.write_bytes(b"banana")
    fa = varnok2.FileAccess()
    assert fa.ReplaceStrings(str(path), "utf-8", "", "y") == -1 and not fa.LastMethodSuccess
    assert fa.ReplaceStrings(str(path), "utf-8", "a", "") == 3 and fa.LastMethodSuccess
    s = varnok2.Socket()
    assert s.SelectForReading(10) == -1 and not s.LastMethodSuccess
    assert s.ReceiveCount() == -1 and not s.LastMethodSuccess


def test_answers_leave_the_flag_alone():
    sa = varnok2.StringArray()
    sa.Append("x")
    sa.LastMethodSuccess = False
    assert sa.Find("missing", 0) == -1 and not sa.LastMethodSuccess
    sa.LastMethodSuccess = True
    assert sa.Find("missing", 0) == -1 and sa.LastMethodSuccess
