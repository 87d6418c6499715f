"""The build backend of `pip install .`: its job count follows the CPU mask as nproc does, and
it takes the module of the checkout's ./build when that tree was built from this checkout."""
import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

from installed import ROOT

BACKEND = os.path.join(ROOT, "tools", "build_backend", "varnok_build.py")


def load_backend(root):
    """The backend module with its checkout root replaced."""
    spec = importlib.util.spec_from_file_location("varnok_build_under_test", BACKEND)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    mod.ROOT = str(root)
    return mod


@pytest.mark.skipif(not shutil.which("taskset") or os.cpu_count() < 2, reason="needs taskset")
@pytest.mark.parametrize("cpus", ["0", "0,1"])
def test_jobs_follow_the_cpu_mask_as_nproc_counts(cpus):
    code = (f"import importlib.util as u; s = u.spec_from_file_location('b', {BACKEND!r});"
            " m = u.module_from_spec(s); s.loader.exec_module(m); print(m._jobs())")
    env = {k: v for k, v in os.environ.items() if k != "VARNOK_JOBS"}
    ours = subprocess.run(["taskset", "-c", cpus, sys.executable, "-c", code], env=env,
                          capture_output=True, text=True, check=True, timeout=60).stdout
    nproc = subprocess.run(["taskset", "-c", cpus, "nproc"], env=env, capture_output=True,
                           text=True, check=True, timeout=60).stdout
    assert ours.strip() == nproc.strip() == str(len(cpus.split(",")))
    env["VARNOK_JOBS"] = "3"
    given = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                           text=True, check=True, timeout=60).stdout
    assert given.strip() == "3"


def fake_tree(root, home, with_module=True):
    build = root / "build"
    (build / "python").mkdir(parents=True)
    (build / "CMakeCache.txt").write_text(
        f"# cache\nCMAKE_HOME_DIRECTORY:INTERNAL={home}\nCMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n")
    if with_module:
        (build / "python" / ("varnok2" + sysconfig.get_config_var("EXT_SUFFIX"))).write_bytes(b"")
    return build


def test_the_checkouts_built_tree_is_taken(tmp_path):
    build = fake_tree(tmp_path, tmp_path)
    assert load_backend(tmp_path)._checkout_build() == str(build)


@pytest.mark.parametrize("case", ["another checkout's tree", "no module built", "no tree"])
def test_other_trees_are_not_taken(tmp_path, case):
    if case == "another checkout's tree":
        fake_tree(tmp_path, tmp_path / "elsewhere")
    elif case == "no module built":
        fake_tree(tmp_path, tmp_path, with_module=False)
    assert load_backend(tmp_path)._checkout_build() is None
