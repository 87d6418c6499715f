"""Every method that creates or replaces a whole named file writes beside it and renames on
success: a full disk or a transfer cut short returns False, leaves an existing file byte for
byte with its mode and nothing beside it, and names the system's cause; success puts a new
file (a new inode) in place with the replaced file's mode. The full disk is a 5 MiB tmpfs in
a mount namespace of the child's own (unshare -rm)."""
import json
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD = os.path.join(HERE, "beside_writers.py")
BUILD = os.environ.get("VARNOK_BUILD_DIR") or os.path.join(HERE, "..", "..", "..", "build")


def run_child(target_dir, scenario, tmpfs=False):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(os.path.abspath(BUILD), "python")
    cmd = [sys.executable, CHILD, target_dir, scenario]
    if tmpfs:
        script = 'mount -t tmpfs -o size=5m tmpfs "$1" && shift && exec "$@"'
        cmd = ["unshare", "-rm", "sh", "-c", script, "sh", target_dir] + cmd
    r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-4000:]
    return json.loads(r.stdout)


def can_unshare():
    if not shutil.which("unshare"):
        return False
    r = subprocess.run(["unshare", "-rm", "true"], capture_output=True)
    return r.returncode == 0


def expect_failure_left_nothing(results, want_enospc):
    assert results
    for r in results:
        label = "%s over %s" % (r["writer"], "an existing file" if r["existing"] else "nothing")
        assert not r["ok"], label
        if r["existing"]:
            assert r["old_kept"] and r["mode"] == 0o640, (label, r)
            assert r["names"] in (["target.out"], ["big.bin"]), (label, r["names"])
        else:
            assert r["names"] == [], (label, r["names"])
        if want_enospc:
            assert r["enospc"], (label, r["log"])


@pytest.mark.skipif(not can_unshare(), reason="no user and mount namespaces here")
def test_a_full_disk_leaves_the_old_file_and_names_enospc(tmp_path):
    target = tmp_path / "small"
    target.mkdir()
    results = run_child(str(target), "full", tmpfs=True)
    assert {r["writer"] for r in results} >= {"Http.Download", "Zip.WriteZipAndClose",
                                              "Email.SaveEml", "Tar.WriteTar", "Zip.Unzip"}
    expect_failure_left_nothing(results, want_enospc=True)


def test_a_download_cut_at_half_leaves_the_old_file(tmp_path):
    results = run_child(str(tmp_path), "cut")
    expect_failure_left_nothing(results, want_enospc=False)


def test_success_puts_a_new_file_in_place_with_the_old_mode(tmp_path):
    for r in run_child(str(tmp_path), "plain"):
        label = "%s over %s" % (r["writer"], "an existing file" if r["existing"] else "nothing")
        assert r["ok"], (label, r["log"])
        assert len(r["names"]) == 1 and r["size"], (label, r["names"])
        if r["existing"]:
            assert r["new_inode"] and r["mode"] == 0o640, (label, r)
