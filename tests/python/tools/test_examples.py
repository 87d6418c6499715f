"""Every program under examples/ runs, from another directory, against the installed module,
and checks its own result (an example that finds a wrong result fails with an assertion)."""
import glob
import os
import re
import subprocess

import pytest

from installed import ROOT, user_env, venv_python  # noqa: F401

EXAMPLES = sorted(glob.glob(os.path.join(ROOT, "examples", "*.py")))


def test_there_are_examples():
    assert os.path.join(ROOT, "examples", "first.py") in EXAMPLES


def test_the_readme_table_links_every_example():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    table = text[text.index("## Types by area"):]
    table = table[:table.index("\n## ", 3)]
    linked = re.findall(r"\[`([\w.]+)`\]\(examples/([\w.]+)\)", table)
    assert all(shown == target for shown, target in linked), linked
    assert {target for _, target in linked} == {os.path.basename(p) for p in EXAMPLES}


@pytest.mark.parametrize("path", EXAMPLES, ids=os.path.basename)
def test_example_runs_against_the_installed_module(venv_python, tmp_path, path):
    r = subprocess.run([venv_python, path], cwd=str(tmp_path), env=user_env(),
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout[-4000:] + r.stderr[-4000:]
    assert r.stdout.strip(), "an example says what it did"
