"""The include layer check: the tree passes, and each kind of climbing include fails it."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SCRIPT = os.path.join(ROOT, "tools", "check_layers.py")
LAYERS = "# bottom first\nplatform\ncore\ntext\ndata\n"


def run_check(src):
    return subprocess.run([sys.executable, SCRIPT, str(src)], capture_output=True, text=True,
                          timeout=60)


def test_tree_follows_layers():
    r = run_check(os.path.join(ROOT, "src"))
    assert r.returncode == 0, r.stdout


@pytest.mark.parametrize("path, include, ok", [
    ("core/a.cpp", "platform/p.h", True),
    ("core/a.cpp", "core/b.h", True),
    ("data/a.cpp", "text/t.h", True),
    ("data/python/py_a.cpp", "data/python/py_b.h", True),
    ("data/python/py_a.cpp", "core/python/py_frame.h", True),
    ("core/python/py_m.cpp", "data/d.h", True),
    ("core/a.cpp", "text/t.h", False),
    ("platform/a.cpp", "core/b.h", False),
    ("text/a.h", "data/d.h", False),
    ("data/a.cpp", "core/python/py_frame.h", False),
    ("core/python/py_m.cpp", "text/python/py_t.h", False),
    ("extra/a.cpp", "core/b.h", False),
])
def test_climbing_include_fails(tmp_path, path, include, ok):
    (tmp_path / "layers.txt").write_text(LAYERS)
    f = tmp_path / path
    f.parent.mkdir(parents=True, exist_ok=True)
    f.write_text('#include <cstdint>\n#include "%s"\n' % include)
    r = run_check(tmp_path)
    assert (r.returncode == 0) == ok, r.stdout
    if not ok:
        assert path in r.stdout
